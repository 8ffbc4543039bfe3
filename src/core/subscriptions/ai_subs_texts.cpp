/*
 * Builds the display strings for subscription readings: money amounts, reset and renewal phrases,
 * checked page links, and the lines, tints and values of each seat and window. The text is
 * assembled from the bottom up. Window::line feeds Seat::menuGroups, Seat::strings flattens those
 * groups together with the seat's own fields, and AISubsPresentation::strings appends every seat
 * and recommendation after the fixed captions. Relative times are measured against the now, locale
 * and time zone that the caller passes in, not against the system clock.
 */
#include "subscriptions/ai_subs_presentation.h"

#include <cmath>

namespace penlow {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");
const QString emDash = QStringLiteral("\u2014");

// Beyond this many seconds a reset "in" so many seconds names no date worth
// showing (and would overflow the date arithmetic): the seconds count as absent.
constexpr double farthestResetSeconds = 1e11;

// Truncates rather than rounds, so 99.9 shows as "99%" and only a full 100 shows "100%".
QString wholePercent(double percent) {
    return QString::number(static_cast<long long>(std::trunc(percent))) + u'%';
}

} // namespace

// For example, 12.5 with no currency or "USD" gives "$12.50"; with another code it gives "12.50",
// a space, and that code passed through human with no seats.
QString AISubsPresentation::money(double amount, const std::optional<QString>& currency) {
    // asprintf never localises: two decimals, a full stop, no grouping.
    const QString number = QString::asprintf("%.2f", amount);
    if (!currency || *currency == u"USD")
        return u'$' + number;
    return number + u' ' + human(*currency, {});
}

QString AISubsPresentation::resetText(const std::optional<QString>& resetsAt,
                                      std::optional<double> resetsInSeconds, const QDateTime& now,
                                      const QLocale& locale, const QTimeZone& timeZone) {
    std::optional<QDateTime> resetDate;
    double remaining = 0;
    // Relative seconds are used when they are finite and within farthestResetSeconds; otherwise
    // resetsAt is parsed, and an absent or unparsable date gives an empty string.
    if (resetsInSeconds && std::isfinite(*resetsInSeconds) &&
        *resetsInSeconds <= farthestResetSeconds) {
        remaining = *resetsInSeconds;
    } else {
        if (!resetsAt)
            return QString();
        resetDate = AISubsSnapshot::date(*resetsAt);
        if (!resetDate)
            return QString();
        remaining = static_cast<double>(now.msecsTo(*resetDate)) / 1000.0;
    }
    // A reset that is due or already past reads as now.
    if (!(remaining > 0))
        return QStringLiteral("resets now");
    if (remaining < 3600) {
        // Rounds up and keeps at least one minute: 30 s gives "resets in 1m" and 3599 s gives
        // "resets in 60m".
        const auto minutes = std::max(1LL, static_cast<long long>(std::ceil(remaining / 60)));
        return QStringLiteral("resets in ") + QString::number(minutes) + u'm';
    }
    if (remaining < 86400) {
        // Rounds up, so 3601 s gives "resets in 2h".
        const auto hours = static_cast<long long>(std::ceil(remaining / 3600));
        return QStringLiteral("resets in ") + QString::number(hours) + u'h';
    }
    // A day or more away shows the weekday and time. With only relative seconds, that date is now
    // plus the seconds, rounded to the millisecond.
    if (!resetDate)
        resetDate = now.addMSecs(static_cast<qint64>(std::llround(remaining * 1000)));
    return QStringLiteral("resets ") +
           locale.toString(resetDate->toTimeZone(timeZone), QStringLiteral("ddd HH:mm"));
}

QString AISubsPresentation::renewalText(const std::optional<QString>& renewsAt,
                                        const std::optional<QString>& source,
                                        const QString& provider, const QLocale& locale,
                                        const QTimeZone& timeZone) {
    // An absent or unparsable renewal date gives the sentence saying the provider does not expose
    // it.
    const auto date = renewsAt ? AISubsSnapshot::date(*renewsAt) : std::nullopt;
    if (!date)
        return QStringLiteral("Renewal date not exposed by ") + human(provider, {});
    const bool reported = source && *source == u"reported";
    const bool inferred = source && *source == u"inferred";
    // A reported date shows only the day and month, as in "Renews 5 Mar (reported)". Every other
    // source also shows the weekday and time, and only an inferred one gets a suffix.
    const QString format = reported ? QStringLiteral("d MMM") : QStringLiteral("ddd d MMM, HH:mm");
    QString suffix;
    if (inferred)
        suffix = QStringLiteral(" (inferred from subscription start)");
    else if (reported)
        suffix = QStringLiteral(" (reported)");
    return QStringLiteral("Renews ") + locale.toString(date->toTimeZone(timeZone), format) + suffix;
}

// Accepts only a strictly parsed http or https URL that has a host. The scheme is lowered first,
// so "HTTPS" also passes.
std::optional<QUrl> AISubsPresentation::pageURL(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString AISubsPresentation::Window::line() const {
    QString text = label + QStringLiteral("  ") + value;
    // The label is joined to the value by two spaces. " used" is added only when the window has a
    // percent and is not a credit window.
    if (!isCredits && percent)
        text += QStringLiteral(" used");
    if (!reset.isEmpty())
        text += dot + reset;
    return text;
}

QStringList AISubsPresentation::Window::strings() const {
    return {line()};
}

AISubsTint AISubsPresentation::Seat::dotTint() const {
    return stale ? AISubsTint::grey : tint(status);
}

AISubsTint AISubsPresentation::Seat::barTint() const {
    return stale ? AISubsTint::grey : penlow::barTint(status);
}

std::optional<QString> AISubsPresentation::Seat::statusSymbol() const {
    if (stale)
        return QStringLiteral("clock.arrow.circlepath");
    return std::nullopt;
}

std::optional<double> AISubsPresentation::Seat::barValue() const {
    if (isCredits || !percent)
        return std::nullopt;
    return *percent / 100;
}

QString AISubsPresentation::Seat::value() const {
    if (isCredits)
        return creditValue;
    // `percent` is clamped to 0...100 and never NaN, so it always has a whole part.
    if (percent)
        return wholePercent(*percent);
    return emDash;
}

QString AISubsPresentation::Seat::metadata() const {
    QStringList parts;
    if (!role.isEmpty())
        parts.append(QStringLiteral("Role: ") + role);
    if (!plan.isEmpty())
        parts.append(QStringLiteral("Plan: ") + plan);
    // Empty when neither a role nor a plan is set, and menuGroups then leaves the group out.
    return parts.join(dot);
}

// Groups come in a fixed order: subtitle, metadata if any, one line per window if any, renewal,
// then whichever of advice, note and last read are non-empty. The subtitle and renewal groups are
// always added, even when their text is empty.
std::vector<QStringList> AISubsPresentation::Seat::menuGroups() const {
    std::vector<QStringList> groups;
    groups.push_back({subtitle});
    if (const QString meta = metadata(); !meta.isEmpty())
        groups.push_back({meta});
    if (!windows.empty()) {
        QStringList lines;
        for (const auto& window : windows)
            lines.append(window.line());
        groups.push_back(lines);
    }
    groups.push_back({renewal});
    QStringList notes;
    for (const QString& text : {advice, note, lastRead})
        if (!text.isEmpty())
            notes.append(text);
    if (!notes.isEmpty())
        groups.push_back(notes);
    return groups;
}

QStringList AISubsPresentation::Seat::strings() const {
    // Collects every text the seat can put on screen: the headline fields first, then each menu
    // group in order.
    QStringList texts{shortName, binding, value(), tooltip};
    for (const auto& group : menuGroups())
        texts += group;
    return texts;
}

QStringList AISubsPresentation::Recommendation::strings() const {
    return {role, shortName};
}

QStringList AISubsPresentation::strings() const {
    QStringList texts{QStringLiteral("Subscriptions"),
                      summary,
                      QStringLiteral("Use now"),
                      QStringLiteral("live"),
                      QStringLiteral("Switch new sessions here"),
                      QStringLiteral("Open usage page"),
                      QStringLiteral("Open billing page"),
                      QStringLiteral("Refresh this seat")};
    for (const auto& seat : seats)
        texts += seat.strings();
    for (const auto& recommendation : recommendations)
        texts += recommendation.strings();
    return texts;
}

} // namespace penlow
