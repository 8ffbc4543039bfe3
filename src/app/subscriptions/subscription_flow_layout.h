#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace penlow {

/// The arithmetic of the dashboard's wrapping row: children left to right,
/// a new row when the next one would pass the right edge.
class SubscriptionFlowLayout {
public:
    /// A child's size for a proposed width; no width asks for its ideal size.
    using Measure = std::function<QSizeF(std::optional<double> proposedWidth)>;

    /// The width measured against when none is proposed.
    static constexpr double widthWithoutProposal = 960;

    struct Arrangement {
        /// The whole offered width (at least 1) and the rows' height.
        QSizeF size;
        /// One per child, in child order, from the layout's top-left corner.
        std::vector<QRectF> items;
    };

    /// Places `children` in rows `width` wide (`widthWithoutProposal` when none;
    /// a width that is not a number or below 1 counts as 1, an infinite one
    /// makes one row), `spacing` apart in both directions. A child wider than
    /// a row gets a row of its own, proposed the row's width.
    static Arrangement arrange(std::optional<double> width, double spacing,
                               const std::vector<Measure>& children);
};

} // namespace penlow
