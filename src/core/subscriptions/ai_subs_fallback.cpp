/*
 * Builds a snapshot from a list of ClaudeAccount records. Each account becomes one Claude seat
 * with 5h, 7d and Fable windows and ok advice. The resets that fall within seven days after
 * fetchedAt are then collected into a timeline ordered by reset time.
 */
#include "subscriptions/ai_subs_snapshot.h"

#include <algorithm>

namespace penlow {

namespace {

constexpr qint64 timelineHorizonMSecs = 604800LL * 1000; // seven days

// Optional inputs that are absent leave the matching window field unset, so a missing percent or
// reset stays missing.
AISubsSnapshot::Window window(AISubsWindowKind kind, const char* label, std::optional<int> used,
                              const std::optional<QDateTime>& reset) {
    AISubsSnapshot::Window result;
    result.kind = kind;
    result.label = QString::fromLatin1(label);
    if (used)
        result.usedPct = *used;
    if (reset)
        result.resetsAt = AISubsSnapshot::timestamp(*reset);
    return result;
}

} // namespace

AISubsSnapshot AISubsSnapshot::fallback(const QList<ClaudeAccount>& accounts,
                                        const QDateTime& fetchedAt) {
    AISubsSnapshot snapshot;
    snapshot.fetchedAt = timestamp(fetchedAt);
    for (const ClaudeAccount& account : accounts) {
        Seat seat;
        // Seat ids take the form "claude:<name>"; two accounts with the same name get the same id.
        seat.id = QStringLiteral("claude:") + account.name;
        seat.provider = AISubsProvider::claude;
        seat.providerLabel = QStringLiteral("Claude");
        seat.account = account.name;
        seat.email = account.email;
        seat.live = account.live;
        seat.windows = {
            window(AISubsWindowKind::session, "5h", account.fiveHourPercent, account.fiveHourReset),
            window(AISubsWindowKind::weekly, "7d", account.sevenDayPercent, account.sevenDayReset),
            window(AISubsWindowKind::model, "Fable", account.fablePercent, std::nullopt),
        };
        seat.advice = Advice{AISubsAdviceVerb::ok, QString(), std::nullopt};
        seat.note = account.note;
        snapshot.seats.push_back(std::move(seat));
    }

    // Each stored reset is parsed back with date(); a window without a reset, or with one that
    // does not parse, adds nothing.
    for (const Seat& seat : snapshot.seats) {
        for (const Window& w : seat.windows) {
            if (!w.resetsAt)
                continue;
            const auto reset = date(*w.resetsAt);
            if (!reset)
                continue;
            const qint64 ahead = fetchedAt.msecsTo(*reset);
            // Only resets strictly after fetchedAt and at most seven days ahead are listed; a
            // reset exactly at fetchedAt (ahead 0) is left out.
            if (ahead > 0 && ahead <= timelineHorizonMSecs)
                snapshot.timeline.push_back(TimelineEntry{seat.id, w.label, *w.resetsAt});
        }
    }
    // The sort is stable, so entries with equal reset values keep seat order, then window order.
    std::stable_sort(
        snapshot.timeline.begin(), snapshot.timeline.end(),
        [](const TimelineEntry& a, const TimelineEntry& b) { return a.resetsAt < b.resetsAt; });
    return snapshot;
}

} // namespace penlow
