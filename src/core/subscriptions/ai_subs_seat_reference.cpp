/*
 * Each lookup goes through one helper that runs std::find_if with a predicate and returns the
 * address of the first hit, or null. Four predicates are tried in priority order, and the first
 * non-null answer wins. The pointer points into `seats`, so it is valid only while that vector
 * stays unchanged.
 */
#include "subscriptions/ai_subs_seat_reference.h"

#include <algorithm>

namespace penlow {

const AISubsSnapshot::Seat* resolveSeat(const QString& reference,
                                        const std::vector<AISubsSnapshot::Seat>& seats) {
    const auto first = [&](auto matches) -> const AISubsSnapshot::Seat* {
        const auto found = std::find_if(seats.begin(), seats.end(), matches);
        return found == seats.end() ? nullptr : &*found;
    };
    const auto isProvider = [&](const AISubsSnapshot::Seat& seat) {
        return rawValue(seat.provider) == reference;
    };
    if (const auto* seat = first([&](const auto& s) { return s.id == reference; }))
        return seat;
    // With two seats of one provider, the live one wins here even if it comes second.
    if (const auto* seat = first([&](const auto& s) { return isProvider(s) && s.live; }))
        return seat;
    if (const auto* seat = first(isProvider))
        return seat;
    return first(
        [&](const auto& s) { return s.account == reference || s.displayShort() == reference; });
}

} // namespace penlow
