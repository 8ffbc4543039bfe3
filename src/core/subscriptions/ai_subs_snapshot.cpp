/*
 * Maps the snapshot's enums to and from their wire names, converts timestamps, and derives display
 * values for seats. Each rawValue switch gives a case's wire name. The FromRawValue functions scan
 * constant arrays of cases and compare against rawValue, so both directions share one spelling.
 * The display methods build on each other: displayLabel starts from displayShort. displayStatus
 * and displayBindingPct fall back from the helper's own fields to values worked out from advice,
 * errors and windows. The overloads without a locale use the default QLocale and the system time
 * zone.
 */
#include "subscriptions/ai_subs_snapshot.h"

#include "base/timestamp.h"
#include "subscriptions/ai_subs_presentation.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>

namespace penlow {

namespace {

// Linear scan of the listed cases. Because each array includes `unknown`, the text "unknown"
// parses to that case rather than to nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRawValue(const std::array<Enum, N>& cases, const QString& text) {
    for (Enum value : cases)
        if (rawValue(value) == text)
            return value;
    return std::nullopt;
}

// These arrays must list every enumerator; a case left out could be written by rawValue but never
// read back.
constexpr std::array providers{
    AISubsProvider::claude, AISubsProvider::codex,      AISubsProvider::kimi,   AISubsProvider::zai,
    AISubsProvider::grok,   AISubsProvider::openrouter, AISubsProvider::unknown};
constexpr std::array windowKinds{AISubsWindowKind::session, AISubsWindowKind::weekly,
                                 AISubsWindowKind::monthly, AISubsWindowKind::model,
                                 AISubsWindowKind::credits, AISubsWindowKind::unknown};
constexpr std::array adviceVerbs{AISubsAdviceVerb::spend,  AISubsAdviceVerb::hold,
                                 AISubsAdviceVerb::topUp,  AISubsAdviceVerb::switchModel,
                                 AISubsAdviceVerb::login,  AISubsAdviceVerb::ok,
                                 AISubsAdviceVerb::unknown};

const QString middleDotSeparator = QStringLiteral(" \u00B7 ");

// Lower-cases first, so "N/A" or "Unknown" also count as blank and displayLabel leaves such a plan
// out; the last entry is an em dash.
bool isBlankPlan(const QString& plan) {
    const QString lowered = plan.toLower();
    return lowered == u"unknown" || lowered == u"n/a" || lowered == u"-" || lowered == u"\u2014";
}

} // namespace

// The unknown case breaks out to the final return, so any value that no case names also yields
// "unknown".
QString rawValue(AISubsProvider provider) {
    switch (provider) {
    case AISubsProvider::claude:
        return QStringLiteral("claude");
    case AISubsProvider::codex:
        return QStringLiteral("codex");
    case AISubsProvider::kimi:
        return QStringLiteral("kimi");
    case AISubsProvider::zai:
        return QStringLiteral("zai");
    case AISubsProvider::grok:
        return QStringLiteral("grok");
    case AISubsProvider::openrouter:
        return QStringLiteral("openrouter");
    case AISubsProvider::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString rawValue(AISubsWindowKind kind) {
    switch (kind) {
    case AISubsWindowKind::session:
        return QStringLiteral("session");
    case AISubsWindowKind::weekly:
        return QStringLiteral("weekly");
    case AISubsWindowKind::monthly:
        return QStringLiteral("monthly");
    case AISubsWindowKind::model:
        return QStringLiteral("model");
    case AISubsWindowKind::credits:
        return QStringLiteral("credits");
    case AISubsWindowKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString rawValue(AISubsAdviceVerb verb) {
    switch (verb) {
    case AISubsAdviceVerb::spend:
        return QStringLiteral("spend");
    case AISubsAdviceVerb::hold:
        return QStringLiteral("hold");
    case AISubsAdviceVerb::topUp:
        // These two verbs use hyphenated wire names that differ from their C++ names.
        return QStringLiteral("top-up");
    case AISubsAdviceVerb::switchModel:
        return QStringLiteral("switch-model");
    case AISubsAdviceVerb::login:
        return QStringLiteral("login");
    case AISubsAdviceVerb::ok:
        return QStringLiteral("ok");
    case AISubsAdviceVerb::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::optional<AISubsProvider> aiSubsProviderFromRawValue(const QString& text) {
    return fromRawValue(providers, text);
}
std::optional<AISubsWindowKind> aiSubsWindowKindFromRawValue(const QString& text) {
    return fromRawValue(windowKinds, text);
}
std::optional<AISubsAdviceVerb> aiSubsAdviceVerbFromRawValue(const QString& text) {
    return fromRawValue(adviceVerbs, text);
}

std::optional<QDateTime> AISubsSnapshot::date(const QString& text) {
    return parseTimestamp(text, TimestampZone::required);
}

QString AISubsSnapshot::timestamp(const QDateTime& time) {
    // Converted to UTC before formatting, and milliseconds are dropped; e.g. 14:30:05.250 at
    // +02:00 becomes "…T12:30:05Z".
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<double> AISubsSnapshot::Window::displayUsedPct() const {
    // usedPct wins even when remainingPct is also set; remainingPct 30 alone gives 70.
    if (usedPct)
        return static_cast<double>(*usedPct);
    if (remainingPct)
        return 100.0 - *remainingPct;
    return std::nullopt;
}

bool AISubsSnapshot::Seat::isStale() const {
    // Either signal is enough; a missing stale flag counts as false.
    return stale.value_or(false) || status == AISubsStatus::stale;
}

QString AISubsSnapshot::Seat::displayShort() const {
    return displayShort(QLocale(), QTimeZone::systemTimeZone());
}

QString AISubsSnapshot::Seat::displayShort(const QLocale& locale, const QTimeZone& timeZone) const {
    // An empty shortName counts as absent, so a Claude seat falls back to its account and other
    // seats fall back to the provider label.
    QString text = provider == AISubsProvider::claude ? account : providerLabel;
    if (shortName && !shortName->isEmpty())
        text = *shortName;
    return AISubsPresentation::human(text, {}, locale, timeZone);
}

QString AISubsSnapshot::Seat::displayLabel() const {
    return displayLabel(QLocale(), QTimeZone::systemTimeZone());
}

QString AISubsSnapshot::Seat::displayLabel(const QLocale& locale, const QTimeZone& timeZone) const {
    // An empty label counts as absent, like an empty shortName.
    if (label && !label->isEmpty())
        return AISubsPresentation::human(*label, {}, locale, timeZone);
    QString second;
    if (provider == AISubsProvider::claude)
        second = email.value_or(QString());
    else if (plan && !isBlankPlan(*plan))
        second = *plan;
    QStringList parts;
    // Empty parts are dropped so no separator dangles: short "Work" with no e-mail gives "Work",
    // and with e-mail "a@b" gives "Work · a@b".
    for (const QString& part : {displayShort(locale, timeZone), second})
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(middleDotSeparator);
}

QString AISubsSnapshot::Seat::notificationTitle() const {
    // Only Claude titles carry the account; label "Claude" with account "work" gives "Claude ·
    // work".
    if (provider == AISubsProvider::claude)
        return providerLabel + middleDotSeparator + account;
    return providerLabel;
}

AISubsStatus AISubsSnapshot::Seat::displayStatus() const {
    // A helper status other than unknown wins outright; otherwise the advice verb maps to a
    // status, with switchModel shown as warn.
    if (status && *status != AISubsStatus::unknown)
        return *status;
    switch (advice.verb) {
    case AISubsAdviceVerb::spend:
        return AISubsStatus::spend;
    case AISubsAdviceVerb::hold:
        return AISubsStatus::hold;
    case AISubsAdviceVerb::topUp:
        return AISubsStatus::topUp;
    case AISubsAdviceVerb::switchModel:
        return AISubsStatus::warn;
    case AISubsAdviceVerb::login:
        return AISubsStatus::login;
    case AISubsAdviceVerb::ok:
    // These verbs give no status of their own, so the error and usage checks below decide.
    case AISubsAdviceVerb::unknown:
        break;
    }
    // An error outranks any usage data the windows hold.
    if (error)
        return AISubsStatus::unreadable;
    // A window counts as usage when it has a used percentage, a remaining percentage or remaining
    // money.
    const bool hasUsage = std::any_of(windows.begin(), windows.end(), [](const Window& window) {
        return window.usedPct || window.remainingPct || window.remaining;
    });
    if (hasUsage)
        return AISubsStatus::ok;
    // Without usage, a note means the seat could not be read; with no note either, the seat reads
    // as ok.
    if (!note.isEmpty())
        return AISubsStatus::unreadable;
    return AISubsStatus::ok;
}

std::optional<double> AISubsSnapshot::Seat::displayBindingPct() const {
    // Priority: an explicit bindingPct; else, with no binding label, the highest used percentage
    // of any window; else the first window whose label equals the binding exactly. A binding that
    // names no window gives nothing, with no fallback to the highest value.
    std::optional<double> found;
    if (bindingPct) {
        found = bindingPct;
    } else if (!binding) {
        for (const Window& window : windows) {
            const auto value = window.displayUsedPct();
            // Windows at 40 and 85 give 85; windows with no value are skipped.
            if (value && (!found || *value > *found))
                found = value;
        }
    } else {
        const auto window = std::find_if(windows.begin(), windows.end(),
                                         [&](const Window& w) { return w.label == *binding; });
        if (window != windows.end())
            found = window->displayUsedPct();
    }
    // A value that is not a number cannot be placed on the 0...100 scale.
    if (!found || std::isnan(*found))
        return std::nullopt;
    // A value of 120 becomes 100 and -5 becomes 0.
    return std::clamp(*found, 0.0, 100.0);
}

bool AISubsSnapshot::hasWindows() const {
    return std::any_of(seats.begin(), seats.end(),
                       [](const Seat& seat) { return !seat.windows.empty(); });
}

bool AISubsSnapshot::hasUsableReading() const {
    // The two checks run over the seats separately, so the seat with windows and the seat without
    // an error may differ.
    return hasWindows() &&
           std::any_of(seats.begin(), seats.end(), [](const Seat& seat) { return !seat.error; });
}

const AISubsSnapshot& AISubsSnapshot::emptyDashboard() {
    // A function-local static is built once on first use, with initialization that C++ makes
    // thread-safe. The returned reference stays valid for the whole run.
    static const AISubsSnapshot empty;
    return empty;
}

} // namespace penlow
