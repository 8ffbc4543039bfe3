#pragma once

#include <optional>

namespace penlow {

/// The arithmetic of the thin usage bar: a faint track and a fill of the
/// same colour whose width is a fraction of it.
class SubscriptionFlatBar {
public:
    static constexpr double height = 6;
    static constexpr double cornerRadius = 3;
    static constexpr double trackOpacity = 0.15;

    /// The filled share, 0...1: nothing, a negative value or one that is not
    /// a number fill nothing; more than 1 fills the bar.
    static double fraction(std::optional<double> value);
    /// The fill's width on a bar `barWidth` wide.
    static double fillWidth(std::optional<double> value, double barWidth);
    /// The whole bar, track included, is dimmed when there is no value.
    static double opacity(std::optional<double> value);
};

} // namespace penlow
