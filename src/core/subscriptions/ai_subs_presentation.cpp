/*
 * Turns one AISubsSnapshot into the rows, texts and colours the application shows. The constructor
 * sorts seats with displayOrder and builds each seat row with its window rows. It then builds the
 * role recommendations, the rewritten summary with its tint, and the notifications. The sorted
 * seats, now, locale and time zone travel together in a Reading, so every tool text goes through
 * human() against the same seats. groups() and menuSymbol() read only the finished seat rows.
 */
#include "subscriptions/ai_subs_presentation.h"

#include "base/shortened_time.h"
#include "subscriptions/ai_subs_seat_reference.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace penlow {

namespace {

// Order of providers on screen, with unknown last; providerRank gives a provider's index in it.
constexpr std::array providerOrder{AISubsProvider::claude, AISubsProvider::codex,
                                   AISubsProvider::zai,    AISubsProvider::kimi,
                                   AISubsProvider::grok,   AISubsProvider::openrouter,
                                   AISubsProvider::unknown};

// Roles looked up in the snapshot's next map, in this order; other keys in the map are ignored.
const std::array<const char*, 5> roles{"operator", "build", "review", "soundboard", "probes"};

const QString emDash = QStringLiteral("\u2014");

int providerRank(AISubsProvider provider) {
    const auto it = std::find(providerOrder.begin(), providerOrder.end(), provider);
    // A provider missing from the list gets the list's size, 7, and sorts after every listed one.
    return static_cast<int>(it - providerOrder.begin());
}

bool isBlankValue(const QString& text) {
    const QString lowered = text.toLower();
    // Comparison is made after lower-casing, so "Unknown" and "N/A" are blank too.
    return lowered == u"unknown" || lowered == u"n/a" || lowered == u"-" || lowered == emDash;
}

// Red takes hold, capped and login; orange, below, takes spend, warn and topUp.
bool isRedSummary(AISubsStatus status) {
    return status == AISubsStatus::hold || status == AISubsStatus::capped ||
           status == AISubsStatus::login;
}

bool isOrangeSummary(AISubsStatus status) {
    return status == AISubsStatus::spend || status == AISubsStatus::warn ||
           status == AISubsStatus::topUp;
}

// topUp only tints the summary orange, but it still fills the menu symbol like the red statuses.
bool fillsMenuSymbol(AISubsStatus status) {
    return status == AISubsStatus::hold || status == AISubsStatus::capped ||
           status == AISubsStatus::login || status == AISubsStatus::topUp;
}

bool mentionsRateLimit(const QString& text) {
    // Spaces, dashes or underscores may stand between the words: "rate limit", "Rate-Limit",
    // "rate_limit" and "ratelimit" all match.
    static thread_local const QRegularExpression rateLimit(
        QStringLiteral(R"(rate[\s\p{Pd}_]*limit)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return rateLimit.match(text).hasMatch();
}

// An absent percent stays absent, NaN counts as 0, and other values are held to 0...100, so 130
// becomes 100 and -5 becomes 0.
std::optional<double> clampedPercent(std::optional<double> percent) {
    if (!percent)
        return std::nullopt;
    if (std::isnan(*percent))
        return 0.0;
    return std::clamp(*percent, 0.0, 100.0);
}

// The window with the highest use among those that report one.
const AISubsSnapshot::Window* mostUsedWindow(const std::vector<AISubsSnapshot::Window>& windows) {
    const AISubsSnapshot::Window* highest = nullptr;
    for (const auto& window : windows) {
        // Windows with neither a used nor a remaining percent are skipped.
        if (!window.usedPct && !window.remainingPct)
            continue;
        // The comparison is strict, so on a tie the earlier window stays.
        if (!highest || *window.displayUsedPct() > *highest->displayUsedPct())
            highest = &window;
    }
    return highest;
}

// Never negative: a read time after now counts as now.
double secondsBetween(const QDateTime& earlier, const QDateTime& later) {
    // Example: read at 10:00:00 and now at 10:00:30.5 gives 30.5.
    return std::max(0.0, static_cast<double>(earlier.msecsTo(later)) / 1000.0);
}

} // namespace

// What every phase of the build reads: the seats in display order, the
// clock time of the build, and where dates are written.
struct AISubsPresentation::Reading {
    const std::vector<AISubsSnapshot::Seat>& seats;
    const QDateTime& now;
    const QLocale& locale;
    const QTimeZone& timeZone;

    // Every rewrite passes the full sorted seat list, so the id of any seat in the text is
    // replaced with that seat's short name.
    QString rewrite(const QString& text) const { return human(text, seats, locale, timeZone); }
};

AISubsPresentation::AISubsPresentation(const AISubsSnapshot& snapshot, const QDateTime& now,
                                       const QLocale& locale, const QTimeZone& timeZone) {
    // The Reading refers to this local sorted copy and to the arguments, so it lives only for the
    // constructor.
    const std::vector<AISubsSnapshot::Seat> sorted = displayOrder(snapshot.seats);
    const Reading reading{sorted, now, locale, timeZone};
    // Empty when fetchedAt does not parse; seats then rely on their own read time, or on an age of
    // 0.
    const auto snapshotReadTime = AISubsSnapshot::date(snapshot.fetchedAt);
    for (const auto& source : sorted)
        seats.push_back(seatRow(source, snapshotReadTime, reading));
    recommendations = recommended(snapshot.next, reading);
    summary = reading.rewrite(snapshot.summary.value_or(QString()));
    summaryTint = tintOfSummary(snapshot, sorted);
    // Details win even when empty: an alertsDetail with no entries gives no notifications,
    // whatever the alert lines say.
    notifications = snapshot.alertsDetail ? detailNotifications(snapshot, reading)
                                          : lineNotifications(snapshot.alerts, reading);
}

std::vector<AISubsSnapshot::Seat>
AISubsPresentation::displayOrder(std::vector<AISubsSnapshot::Seat> seats) {
    auto orderKey = [](const AISubsSnapshot::Seat& seat) {
        // Only Claude seats are split by live: a live Claude seat gets rank 0 and goes before the
        // other Claude seats. Seats of other providers all get 0 and keep the reading's order.
        const int liveRank = seat.provider == AISubsProvider::claude && !seat.live ? 1 : 0;
        return std::pair(providerRank(seat.provider), liveRank);
    };
    std::stable_sort(seats.begin(), seats.end(),
                     [&](const auto& a, const auto& b) { return orderKey(a) < orderKey(b); });
    return seats;
}

AISubsPresentation::Seat
AISubsPresentation::seatRow(const AISubsSnapshot::Seat& source,
                            const std::optional<QDateTime>& snapshotReadTime,
                            const Reading& reading) {
    const QLocale& locale = reading.locale;
    const QTimeZone& timeZone = reading.timeZone;
    Seat seat;
    // The seat's own fetchedAt wins; a missing or unparsable one falls back to the snapshot's read
    // time.
    std::optional<QDateTime> readTime =
        source.fetchedAt ? AISubsSnapshot::date(*source.fetchedAt) : std::nullopt;
    if (!readTime)
        readTime = snapshotReadTime;
    // Without any read time the age is 0, so resets count from the values as read.
    const double age = readTime ? secondsBetween(*readTime, reading.now) : 0.0;

    seat.id = source.id;
    seat.provider = source.provider;
    seat.shortName = source.displayShort(locale, timeZone);
    seat.subtitle = reading.rewrite(source.displayLabel(locale, timeZone));
    seat.role = reading.rewrite(source.role.value_or(QString()));
    // Placeholder values such as "unknown" or "—" are dropped after rewriting, so the row shows
    // nothing.
    if (isBlankValue(seat.role))
        seat.role.clear();
    seat.plan = reading.rewrite(source.plan.value_or(QString()));
    if (isBlankValue(seat.plan))
        seat.plan.clear();
    seat.stale = source.isStale();
    seat.status = source.displayStatus();
    // A seat with no windows is not a credits seat; every window must be of kind credits.
    seat.isCredits = !source.windows.empty() &&
                     std::all_of(source.windows.begin(), source.windows.end(),
                                 [](const auto& w) { return w.kind == AISubsWindowKind::credits; });
    if (!seat.isCredits) {
        // An explicit binding wins over the label of the most used window; credits seats get
        // neither a binding nor a percent.
        if (source.binding)
            seat.binding = reading.rewrite(*source.binding);
        else if (const auto* highest = mostUsedWindow(source.windows))
            seat.binding = reading.rewrite(highest->label);
        seat.percent = source.displayBindingPct();
    }
    const auto firstCredits =
        std::find_if(source.windows.begin(), source.windows.end(),
                     [](const auto& w) { return w.kind == AISubsWindowKind::credits; });
    // Only the first credits window counts; without one, or without a remaining amount, the value
    // is an em dash.
    seat.creditValue = firstCredits != source.windows.end() && firstCredits->remaining
                           ? money(*firstCredits->remaining, firstCredits->currency)
                           : emDash;
    seat.isClaude = source.provider == AISubsProvider::claude;
    // live is shown only for Claude seats.
    seat.live = seat.isClaude && source.live;
    seat.advice = reading.rewrite(source.advice.reason);
    seat.tooltip = seat.advice;
    // A stale seat shows its note even when it has an error; a current seat shows the error
    // message in place of the note.
    if (seat.stale)
        seat.note = reading.rewrite(source.note);
    else
        seat.note = reading.rewrite(source.error ? source.error->message : source.note);
    // The last-read time appears only for stale seats with a known read time.
    if (seat.stale && readTime)
        seat.lastRead = QStringLiteral("Last read ") +
                        shortenedTime(readTime->toTimeZone(timeZone).time(), locale);
    seat.renewal = renewalText(source.renewsAt, source.renewsSource,
                               reading.rewrite(source.providerLabel), locale, timeZone);
    for (const auto& window : source.windows)
        seat.windows.push_back(windowRow(window, age, reading));
    if (source.links) {
        seat.usageURL = pageURL(source.links->usage);
        seat.billingURL = pageURL(source.links->billing);
    }
    return seat;
}

// `age`: seconds from the seat's read time to now. The reading's
// "resets in" counts from the read time; taking the age off counts from now.
AISubsPresentation::Window AISubsPresentation::windowRow(const AISubsSnapshot::Window& window,
                                                         double age, const Reading& reading) {
    Window row;
    row.label = reading.rewrite(window.label);
    row.percent = clampedPercent(window.displayUsedPct());
    row.isCredits = window.kind == AISubsWindowKind::credits;
    // Credits rows show the remaining amount; the others show the clamped percent truncated, not
    // rounded, so 99.7 shows "99%".
    if (row.isCredits)
        row.value = window.remaining
                        ? money(*window.remaining, window.currency) + QStringLiteral(" left")
                        : QStringLiteral("Balance unavailable");
    else
        row.value = row.percent
                        ? QString::number(static_cast<long long>(std::trunc(*row.percent))) + u'%'
                        : emDash;
    // Example: resetsInSeconds 600, read 120 s ago, gives 480 s from now. The value can drop below
    // zero and is passed to resetText as it is.
    const std::optional<double> secondsFromNow =
        window.resetsInSeconds ? std::optional(*window.resetsInSeconds - age) : std::nullopt;
    row.reset =
        resetText(window.resetsAt, secondsFromNow, reading.now, reading.locale, reading.timeZone);
    return row;
}

std::vector<AISubsPresentation::Recommendation>
AISubsPresentation::recommended(const std::map<QString, QString>& next, const Reading& reading) {
    std::vector<Recommendation> result;
    // Recommendations follow the roles order; an entry whose seat reference does not resolve is
    // skipped.
    for (const char* role : roles) {
        const auto entry = next.find(QString::fromLatin1(role));
        if (entry == next.end())
            continue;
        const auto* seat = resolveSeat(entry->second, reading.seats);
        if (!seat)
            continue;
        // The role is capitalised for display: "soundboard" gives "Soundboard".
        result.push_back(Recommendation{capitalized(QString::fromLatin1(role)), seat->id,
                                        seat->displayShort(reading.locale, reading.timeZone)});
    }
    return result;
}

// Red or orange when any seat, stale ones included, or any alert is.
AISubsTint AISubsPresentation::tintOfSummary(const AISubsSnapshot& snapshot,
                                             const std::vector<AISubsSnapshot::Seat>& seats) {
    std::vector<AISubsStatus> collected;
    for (const auto& seat : seats)
        collected.push_back(seat.displayStatus());
    // Only details that carry a status count; plain alert lines never tint the summary.
    if (snapshot.alertsDetail)
        for (const auto& detail : *snapshot.alertsDetail)
            if (detail.status)
                collected.push_back(*detail.status);
    // Red is checked first, so any red status wins over orange.
    if (std::any_of(collected.begin(), collected.end(), isRedSummary))
        return AISubsTint::red;
    if (std::any_of(collected.begin(), collected.end(), isOrangeSummary))
        return AISubsTint::orange;
    return AISubsTint::secondary;
}

// Each rate-limit detail gives one notification; the plain alert lines serve
// only as keys, each taken by one detail at most.
std::vector<AISubsPresentation::Notification>
AISubsPresentation::detailNotifications(const AISubsSnapshot& snapshot, const Reading& reading) {
    std::vector<Notification> result;
    QStringList unclaimed = snapshot.alerts;
    // Details whose seat is stale are skipped; details whose seat does not resolve still notify,
    // under their own title or "Subscriptions".
    for (const auto& detail : *snapshot.alertsDetail) {
        const auto* seat = resolveSeat(detail.seat, reading.seats);
        if (seat && seat->isStale())
            continue;
        if (!mentionsRateLimit(detail.human))
            continue;
        const QString title = reading.rewrite(detail.title ? *detail.title
                                              : seat       ? seat->notificationTitle()
                                                           : QStringLiteral("Subscriptions"));
        // The name used to match alert lines: the detail's own short name, else the seat's, else
        // the title.
        const QString name = detail.shortName ? *detail.shortName
                             : seat           ? seat->displayShort(reading.locale, reading.timeZone)
                                              : title;
        const auto claimed =
            std::find_if(unclaimed.begin(), unclaimed.end(), [&](const QString& line) {
                // A line is claimed by its prefix: "<detail seat>:", "<name>:" or "<seat
                // account>:". The first unclaimed match is taken and removed, so two details never
                // share a line.
                return line.startsWith(detail.seat + u':') || line.startsWith(name + u':') ||
                       (seat && line.startsWith(seat->account + u':'));
            });
        QString key;
        if (claimed != unclaimed.end()) {
            key = *claimed;
            unclaimed.erase(claimed);
        } else {
            // Without a matching line, the key joins the raw seat reference and the unrewritten
            // text, as in "claude:work: rate limit hit".
            key = detail.seat + QStringLiteral(": ") + detail.human;
        }
        // The key stays raw while the body is rewritten for display.
        result.push_back(Notification{key, title, reading.rewrite(detail.human)});
    }
    return result;
}

// Without details, each rate-limit alert line gives one notification. A line
// names its seat by a prefix ("<id>:", "<account>:" or "<provider>:"), not by
// a reference of its own, so it is matched by what it starts with.
std::vector<AISubsPresentation::Notification>
AISubsPresentation::lineNotifications(const QStringList& alerts, const Reading& reading) {
    std::vector<Notification> result;
    for (const QString& line : alerts) {
        const AISubsSnapshot::Seat* seat = nullptr;
        auto findBy = [&](auto prefixOf) -> const AISubsSnapshot::Seat* {
            for (const auto& candidate : reading.seats)
                if (line.startsWith(prefixOf(candidate) + u':'))
                    return &candidate;
            return nullptr;
        };
        // Seats are tried by id, then by account, then by provider raw value; within each pass,
        // the first seat in display order whose prefix matches wins.
        seat = findBy([](const auto& s) { return s.id; });
        if (!seat)
            seat = findBy([](const auto& s) { return s.account; });
        if (!seat)
            seat = findBy([](const auto& s) { return rawValue(s.provider); });
        // Lines for stale seats are dropped; lines that name no seat still notify under
        // "Subscriptions".
        if (seat && seat->isStale())
            continue;
        if (!mentionsRateLimit(line))
            continue;
        const QString title = seat ? seat->notificationTitle() : QStringLiteral("Subscriptions");
        // The body stops before the first " — ", dropping the hint after it; the key is still the
        // whole line.
        const qsizetype hint = line.indexOf(QStringLiteral(" \u2014 "));
        const QString body = reading.rewrite(hint < 0 ? line : line.left(hint));
        result.push_back(Notification{line, title, body});
    }
    return result;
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
    // unknown, and any value not handled above, falls through to "Other".
    return QStringLiteral("Other");
}

QString AISubsPresentation::capitalized(const QString& text) {
    // Everything is lowered first, so "OPEN router" gives "Open Router"; only white space starts a
    // word, so "open-router" gives "Open-router".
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

std::vector<AISubsPresentation::Group> AISubsPresentation::groups() const {
    std::vector<Group> result;
    // Groups follow providerOrder, and seats keep display order inside a group; a provider without
    // seats gives no group.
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
    // Only hold, capped, login and topUp fill the symbol; spend and warn do not.
    const bool attention = std::any_of(
        seats.begin(), seats.end(), [](const Seat& seat) { return fillsMenuSymbol(seat.status); });
    return attention ? QStringLiteral("c.circle.fill") : QStringLiteral("c.circle");
}

} // namespace penlow
