/*
 * Turns a JSON node into a signed 64-bit integer: unsigned, signed and floating values are each
 * checked on their own, and a float counts only when it is finite and has no fraction.
 */
#include "base/json_whole_number.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace penlow {

std::variant<std::int64_t, WholeNumberFault> wholeNumber(const nlohmann::json& node) {
    if (node.is_number_unsigned()) {
        const auto value = node.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return WholeNumberFault::tooLarge;
        return static_cast<std::int64_t>(value);
    }
    if (node.is_number_integer())
        return node.get<std::int64_t>();
    if (node.is_number_float()) {
        const double value = node.get<double>();
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(value) || std::trunc(value) != value)
            return WholeNumberFault::notWhole;
        // Both bounds are exact doubles: -2^63 fits in int64, while 2^63 is one past its maximum,
        // hence the >= here.
        if (value < -limit || value >= limit)
            return WholeNumberFault::tooLarge;
        return static_cast<std::int64_t>(value);
    }
    return WholeNumberFault::notWhole;
}

} // namespace penlow
