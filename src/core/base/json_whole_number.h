#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <variant>

namespace penlow {

/// Why a strict reader refuses a number where a whole one is due.
enum class WholeNumberFault {
    /// Not a number, or one with a fraction that is not zero.
    notWhole,
    /// Whole, but outside a signed 64-bit integer.
    tooLarge,
};

/// `node` as a signed 64-bit integer when it is a whole number, written with
/// or without a zero fraction ("8080" and "8080.0" alike), else why not.
std::variant<std::int64_t, WholeNumberFault> wholeNumber(const nlohmann::json& node);

} // namespace penlow
