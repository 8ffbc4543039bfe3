/*
 * Maps each seat status to its JSON name, parses names back, and derives the colour roles and
 * attention flag that the views use.
 */
#include "subscriptions/ai_subs_status.h"

namespace penlow {

QString rawValue(AISubsStatus status) {
    switch (status) {
    case AISubsStatus::ok:
        return QStringLiteral("ok");
    case AISubsStatus::spend:
        return QStringLiteral("spend");
    case AISubsStatus::warn:
        return QStringLiteral("warn");
    case AISubsStatus::hold:
        return QStringLiteral("hold");
    case AISubsStatus::capped:
        return QStringLiteral("capped");
    case AISubsStatus::topUp:
        // This is the one raw value that differs from its enumerator name.
        return QStringLiteral("top-up");
    case AISubsStatus::login:
        return QStringLiteral("login");
    case AISubsStatus::unreadable:
        return QStringLiteral("unreadable");
    case AISubsStatus::stale:
        return QStringLiteral("stale");
    // unknown falls through to the shared return below, which also covers any value outside the
    // listed enumerators.
    case AISubsStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Searches all ten statuses by comparing each rawValue with the text, so "top-up" parses to topUp
// and "unknown" parses to unknown, while any other text gives nothing.
std::optional<AISubsStatus> aiSubsStatusFromRawValue(const QString& text) {
    for (AISubsStatus status : allAISubsStatuses)
        if (rawValue(status) == text)
            return status;
    return std::nullopt;
}

AISubsTint tint(AISubsStatus status) {
    switch (status) {
    case AISubsStatus::spend:
        return AISubsTint::green;
    case AISubsStatus::warn:
    case AISubsStatus::topUp:
        return AISubsTint::orange;
    case AISubsStatus::hold:
    case AISubsStatus::capped:
    case AISubsStatus::login:
        return AISubsTint::red;
    case AISubsStatus::unreadable:
    case AISubsStatus::stale:
        return AISubsTint::grey;
    // ok and unknown share the neutral secondary role, which barTint swaps for accent.
    case AISubsStatus::ok:
    case AISubsStatus::unknown:
        break;
    }
    return AISubsTint::secondary;
}

AISubsTint barTint(AISubsStatus status) {
    const AISubsTint dot = tint(status);
    // For example, ok has the secondary dot tint, so its bars are accent, while warn is orange for
    // both the dot and the bars.
    return dot == AISubsTint::secondary ? AISubsTint::accent : dot;
}

bool needsAttention(AISubsStatus status) {
    return status == AISubsStatus::hold || status == AISubsStatus::capped ||
           status == AISubsStatus::login || status == AISubsStatus::topUp;
}

} // namespace penlow
