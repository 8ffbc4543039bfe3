/*
 * Places children in wrapping rows. Each child is first asked for its ideal size, then measured at
 * the smaller of that width and the row's width. A child moves to a new row when it would pass the
 * right edge.
 */
#include "app/subscriptions/subscription_flow_layout.h"

#include <algorithm>
#include <cmath>

namespace penlow {

SubscriptionFlowLayout::Arrangement
SubscriptionFlowLayout::arrange(std::optional<double> proposed, double spacing,
                                const std::vector<Measure>& children) {
    double width = proposed.value_or(widthWithoutProposal);
    // NaN or anything below 1 becomes 1. An infinite width is kept, so no child ever wraps.
    if (std::isnan(width) || width < 1)
        width = 1;

    Arrangement result;
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const Measure& measure : children) {
        const QSizeF ideal = measure(std::nullopt);
        // An ideal width that is not a number fails the comparison: the row's.
        const double proposedWidth = ideal.width() < width ? ideal.width() : width;
        const QSizeF size = measure(proposedWidth);
        // The x > 0 test keeps a child at the start of a row from wrapping, so a child wider than
        // the row sits alone. Example: width 100, spacing 10, widths 60 then 50: the second would
        // start at x 70, and 70 + 50 > 100, so it wraps.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.items.emplace_back(x, y, size.width(), size.height());
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The height ends at the last row's bottom with no trailing spacing; no children gives a
    // height of 0.
    result.size = QSizeF(width, y + rowHeight);
    return result;
}

} // namespace penlow
