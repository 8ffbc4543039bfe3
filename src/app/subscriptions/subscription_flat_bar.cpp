/*
 * Maps an optional usage share to the bar's fill. The share is clamped to 0...1, with missing, NaN
 * and negative values giving no fill. A missing value also dims the bar to 0.3 opacity.
 */
#include "app/subscriptions/subscription_flat_bar.h"

#include <algorithm>
#include <cmath>

namespace penlow {

double SubscriptionFlatBar::fraction(std::optional<double> value) {
    if (!value || std::isnan(*value) || *value < 0)
        return 0;
    // For example, 0.4 stays 0.4 and 1.7 becomes 1.
    return std::min(*value, 1.0);
}

double SubscriptionFlatBar::fillWidth(std::optional<double> value, double barWidth) {
    return barWidth * fraction(value);
}

double SubscriptionFlatBar::opacity(std::optional<double> value) {
    return value ? 1.0 : 0.3;
}

} // namespace penlow
