#include "subscriptions/ai_subs_presentation.h"

#include "base/shortened_time.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace penlow {

namespace {

constexpr std::array providerOrder{AISubsProvider::claude, AISubsProvider::codex,
                                   AISubsProvider::zai,    AISubsProvider::kimi,
                                   AISubsProvider::grok,   AISubsProvider::openrouter,
                                   AISubsProvider::unknown};

const std::array<const char*, 5> roles{"operator", "build", "review", "soundboard", "probes"};

const QString emDash = QStringLiteral("\u2014");

int providerRank(AISubsProvider provider) {
    const auto it = std::find(providerOrder.begin(), providerOrder.end(), provider);
    return static_cast<int>(it - providerOrder.begin());
}

bool isBlankValue(const QString& text) {
    const QString lowered = text.toLower();
    return lowered == u"unknown" || lowered == u"n/a" || lowered == u"-" || lowered == emDash;
}

bool isRedSummary(AISubsStatus status) {
    return status == AISubsStatus::hold || status == AISubsStatus::capped ||
           status == AISubsStatus::login;
}

bool isOrangeSummary(AISubsStatus status) {
    return status == AISubsStatus::spend || status == AISubsStatus::warn ||
           status == AISubsStatus::topUp;
}

bool fillsMenuSymbol(AISubsStatus status) {
    return status == AISubsStatus::hold || status == AISubsStatus::capped ||
           status == AISubsStatus::login || status == AISubsStatus::topUp;
}

bool mentionsRateLimit(const QString& text) {
    static thread_local const QRegularExpression rateLimit(
        QStringLiteral(R"(rate[\s\p{Pd}_]*limit)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return rateLimit.match(text).hasMatch();
}

std::optional<double> clampedPercent(std::optional<double> percent) {
    if (!percent)
        return std::nullopt;
    if (std::isnan(*percent))
        return 0.0;
    return std::clamp(*percent, 0.0, 100.0);
}

} // namespace

AISubsPresentation::AISubsPresentation(const AISubsSnapshot& snapshot, const QDateTime& now,
                                       const QLocale& locale, const QTimeZone& timeZone) {
    std::vector<AISubsSnapshot::Seat> sorted = snapshot.seats;
    auto orderKey = [](const AISubsSnapshot::Seat& seat) {
        const int liveRank = seat.provider == AISubsProvider::claude && !seat.live ? 1 : 0;
        return std::pair(providerRank(seat.provider), liveRank);
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto& a, const auto& b) { return orderKey(a) < orderKey(b); });

    auto rewrite = [&](const QString& text) {
        return human(text, sorted, locale, timeZone);
    };
    const auto snapshotReadTime = AISubsSnapshot::date(snapshot.fetchedAt);

    for (const auto& source : sorted) {
        Seat seat;
        std::optional<QDateTime> readTime =
            source.fetchedAt ? AISubsSnapshot::date(*source.fetchedAt) : std::nullopt;
        if (!readTime)
            readTime = snapshotReadTime;
        const double age =
            readTime ? std::max(0.0, static_cast<double>(readTime->msecsTo(now)) / 1000.0) : 0.0;

        seat.id = source.id;
        seat.provider = source.provider;
        seat.shortName = source.displayShort(locale, timeZone);
        seat.subtitle = rewrite(source.displayLabel(locale, timeZone));
        seat.role = rewrite(source.role.value_or(QString()));
        if (isBlankValue(seat.role))
            seat.role.clear();
        seat.plan = rewrite(source.plan.value_or(QString()));
        if (isBlankValue(seat.plan))
            seat.plan.clear();
        seat.stale = source.isStale();
        seat.status = source.displayStatus();
        seat.isCredits =
            !source.windows.empty() &&
            std::all_of(source.windows.begin(), source.windows.end(),
                        [](const auto& w) { return w.kind == AISubsWindowKind::credits; });
        if (!seat.isCredits) {
            if (source.binding) {
                seat.binding = rewrite(*source.binding);
            } else {
                const AISubsSnapshot::Window* highest = nullptr;
                for (const auto& window : source.windows) {
                    if (!window.usedPct && !window.remainingPct)
                        continue;
                    if (!highest || *window.displayUsedPct() > *highest->displayUsedPct())
                        highest = &window;
                }
                if (highest)
                    seat.binding = rewrite(highest->label);
            }
            seat.percent = source.displayBindingPct();
        }
        seat.creditValue = emDash;
        const auto firstCredits =
            std::find_if(source.windows.begin(), source.windows.end(),
                         [](const auto& w) { return w.kind == AISubsWindowKind::credits; });
        if (firstCredits != source.windows.end() && firstCredits->remaining)
            seat.creditValue = money(*firstCredits->remaining, firstCredits->currency);
        seat.isClaude = source.provider == AISubsProvider::claude;
        seat.live = seat.isClaude && source.live;
        seat.advice = rewrite(source.advice.reason);
        seat.tooltip = seat.advice;
        if (seat.stale)
            seat.note = rewrite(source.note);
        else
            seat.note = rewrite(source.error ? source.error->message : source.note);
        if (seat.stale && readTime)
            seat.lastRead = QStringLiteral("Last read ") +
                            shortenedTime(readTime->toTimeZone(timeZone).time(), locale);
        seat.renewal = renewalText(source.renewsAt, source.renewsSource,
                                   rewrite(source.providerLabel), locale, timeZone);

        for (const auto& window : source.windows) {
            Window row;
            row.label = rewrite(window.label);
            row.percent = clampedPercent(window.displayUsedPct());
            row.isCredits = window.kind == AISubsWindowKind::credits;
            if (row.isCredits)
                row.value = window.remaining ? money(*window.remaining, window.currency) +
                                                   QStringLiteral(" left")
                                             : QStringLiteral("Balance unavailable");
            else
                row.value =
                    row.percent
                        ? QString::number(static_cast<long long>(std::trunc(*row.percent))) + u'%'
                        : emDash;
            const std::optional<double> secondsFromNow =
                window.resetsInSeconds ? std::optional(*window.resetsInSeconds - age)
                                       : std::nullopt;
            row.reset = resetText(window.resetsAt, secondsFromNow, now, locale, timeZone);
            seat.windows.push_back(std::move(row));
        }

        if (source.links) {
            seat.usageURL = pageURL(source.links->usage);
            seat.billingURL = pageURL(source.links->billing);
        }
        seats.push_back(std::move(seat));
    }

    for (const char* role : roles) {
        const auto entry = snapshot.next.find(QString::fromLatin1(role));
        if (entry == snapshot.next.end())
            continue;
        const auto* seat = resolve(entry->second, sorted);
        if (!seat)
            continue;
        recommendations.push_back(Recommendation{capitalized(QString::fromLatin1(role)), seat->id,
                                                 seat->displayShort(locale, timeZone)});
    }

    summary = rewrite(snapshot.summary.value_or(QString()));

    std::vector<AISubsStatus> collected;
    for (const auto& seat : sorted)
        collected.push_back(seat.displayStatus());
    if (snapshot.alertsDetail)
        for (const auto& detail : *snapshot.alertsDetail)
            if (detail.status)
                collected.push_back(*detail.status);
    if (std::any_of(collected.begin(), collected.end(), isRedSummary))
        summaryTint = AISubsTint::red;
    else if (std::any_of(collected.begin(), collected.end(), isOrangeSummary))
        summaryTint = AISubsTint::orange;
    else
        summaryTint = AISubsTint::secondary;

    if (snapshot.alertsDetail) {
        QStringList unclaimed = snapshot.alerts;
        for (const auto& detail : *snapshot.alertsDetail) {
            const auto* seat = resolve(detail.seat, sorted);
            if (seat && seat->isStale())
                continue;
            if (!mentionsRateLimit(detail.human))
                continue;
            const QString title = rewrite(detail.title ? *detail.title
                                          : seat       ? seat->notificationTitle()
                                                       : QStringLiteral("Subscriptions"));
            const QString name = detail.shortName ? *detail.shortName
                                 : seat           ? seat->displayShort(locale, timeZone)
                                                  : title;
            const auto claimed =
                std::find_if(unclaimed.begin(), unclaimed.end(), [&](const QString& line) {
                    return line.startsWith(detail.seat + u':') || line.startsWith(name + u':') ||
                           (seat && line.startsWith(seat->account + u':'));
                });
            QString key;
            if (claimed != unclaimed.end()) {
                key = *claimed;
                unclaimed.erase(claimed);
            } else {
                key = detail.seat + QStringLiteral(": ") + detail.human;
            }
            notifications.push_back(Notification{key, title, rewrite(detail.human)});
        }
    } else {
        for (const QString& line : snapshot.alerts) {
            const AISubsSnapshot::Seat* seat = nullptr;
            auto findBy = [&](auto prefixOf) -> const AISubsSnapshot::Seat* {
                for (const auto& candidate : sorted)
                    if (line.startsWith(prefixOf(candidate) + u':'))
                        return &candidate;
                return nullptr;
            };
            seat = findBy([](const auto& s) { return s.id; });
            if (!seat)
                seat = findBy([](const auto& s) { return s.account; });
            if (!seat)
                seat = findBy([](const auto& s) { return rawValue(s.provider); });
            if (seat && seat->isStale())
                continue;
            if (!mentionsRateLimit(line))
                continue;
            const QString title =
                seat ? seat->notificationTitle() : QStringLiteral("Subscriptions");
            const qsizetype hint = line.indexOf(QStringLiteral(" \u2014 "));
            const QString body = rewrite(hint < 0 ? line : line.left(hint));
            notifications.push_back(Notification{line, title, body});
        }
    }
}

QString AISubsPresentation::providerTitle(AISubsProvider provider) {
    switch (provider) {
    case AISubsProvider::claude:
        return QStringLiteral("Claude");
    case AISubsProvider::codex:
        return QStringLiteral("Codex");
    case AISubsProvider::zai:
        return QStringLiteral("GLM");
    case AISubsProvider::kimi:
        return QStringLiteral("Kimi");
    case AISubsProvider::grok:
        return QStringLiteral("Grok");
    case AISubsProvider::openrouter:
        return QStringLiteral("OpenRouter");
    case AISubsProvider::unknown:
        break;
    }
    return QStringLiteral("Other");
}

QString AISubsPresentation::capitalized(const QString& text) {
    QString result = text.toLower();
    bool atWordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return result;
}

const AISubsSnapshot::Seat*
AISubsPresentation::resolve(const QString& reference,
                            const std::vector<AISubsSnapshot::Seat>& seats) {
    for (const auto& seat : seats)
        if (seat.id == reference)
            return &seat;
    for (const auto& seat : seats)
        if (rawValue(seat.provider) == reference)
            return &seat;
    for (const auto& seat : seats)
        if (seat.account == reference || seat.displayShort() == reference)
            return &seat;
    return nullptr;
}

std::vector<AISubsPresentation::Group> AISubsPresentation::groups() const {
    std::vector<Group> result;
    for (AISubsProvider provider : providerOrder) {
        Group group{provider, providerTitle(provider), {}};
        for (const auto& seat : seats)
            if (seat.provider == provider)
                group.seats.push_back(seat);
        if (!group.seats.empty())
            result.push_back(std::move(group));
    }
    return result;
}

QString AISubsPresentation::menuSymbol() const {
    const bool attention = std::any_of(
        seats.begin(), seats.end(), [](const Seat& seat) { return fillsMenuSymbol(seat.status); });
    return attention ? QStringLiteral("c.circle.fill") : QStringLiteral("c.circle");
}

} // namespace penlow
