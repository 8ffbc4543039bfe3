#pragma once

#include "subscriptions/ai_subs_snapshot.h"

#include <QString>

#include <vector>

namespace penlow {

/// The seat a helper-tool reference names, the first match among `seats` in
/// the order given: the seat with that id; else the live seat of the
/// provider of that raw name ("claude", "codex", ...); else any seat of that
/// provider; else the seat whose account or short name is the reference.
/// Exact, case-sensitive comparisons; nothing when no seat matches.
/// The popover and the dashboard both look references up here, over the
/// seats in display order, so that one reference names one seat in both.
const AISubsSnapshot::Seat* resolveSeat(const QString& reference,
                                        const std::vector<AISubsSnapshot::Seat>& seats);

} // namespace penlow
