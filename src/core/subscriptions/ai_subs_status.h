#pragma once

#include <QString>

#include <array>
#include <optional>

namespace penlow {

/// The status of one subscription seat, as the helper reports it or as the
/// rules derive it.
enum class AISubsStatus { ok, spend, warn, hold, capped, topUp, login, unreadable, stale, unknown };

/// A colour role; the views decide the concrete colour of each.
enum class AISubsTint { secondary, green, orange, red, grey, accent };

/// Every status, in declaration order.
inline constexpr std::array<AISubsStatus, 10> allAISubsStatuses{
    AISubsStatus::ok,     AISubsStatus::spend,  AISubsStatus::warn,  AISubsStatus::hold,
    AISubsStatus::capped, AISubsStatus::topUp,  AISubsStatus::login, AISubsStatus::unreadable,
    AISubsStatus::stale,  AISubsStatus::unknown};

/// The status's JSON string ("top-up" for topUp).
QString rawValue(AISubsStatus status);
/// The status named exactly (case-sensitively) by `text`; nothing otherwise.
std::optional<AISubsStatus> aiSubsStatusFromRawValue(const QString& text);

/// Colour of the seat's status dot.
AISubsTint tint(AISubsStatus status);
/// Colour of the seat's usage bars; differs from `tint` only for ok and unknown.
AISubsTint barTint(AISubsStatus status);
/// The seat cannot be used as it is (hold, capped, login, topUp).
bool needsAttention(AISubsStatus status);

} // namespace penlow
