/*
 * Checks SubscriptionFlowLayout::arrange, which places measured children left to right with a gap
 * and wraps them into rows, and the share, fill width and opacity helpers of SubscriptionFlatBar.
 * Each layout case turns Child values into measure callbacks, arranges them with a gap of 6 and
 * compares the total size and each placed rectangle.
 */
#include "app/subscriptions/subscription_flat_bar.h"
#include "app/subscriptions/subscription_flow_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace penlow;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Child {
    double idealWidth;
    double height;
};

// A child like a line of text: its ideal size, or the proposed width when
// that is narrower, at twice the height (it wraps). An ideal width that is
// not a number takes whatever it is offered.
SubscriptionFlowLayout::Measure measure(Child child) {
    return [child](std::optional<double> proposed) {
        if (!proposed)
            return QSizeF(child.idealWidth, child.height);
        if (std::isnan(child.idealWidth))
            return QSizeF(*proposed, child.height);
        return *proposed < child.idealWidth ? QSizeF(*proposed, child.height * 2)
                                            : QSizeF(child.idealWidth, child.height);
    };
}

// Printing through std::to_string gives readable failures and compares to six decimals, with
// infinity printed as inf.
std::string text(const QRectF& rect) {
    return "(" + std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + ", " +
           std::to_string(rect.width()) + ", " + std::to_string(rect.height()) + ")";
}

TEST(FlowLayout, PlacesChildrenInRowsThatWrapAtTheOfferedWidth) {
    struct Case {
        const char* name;
        std::optional<double> width;
        std::vector<Child> children;
        QSizeF size;
        std::vector<QRectF> items;
    };
    // Worked widths with the gap of 6: 40+6+40 is 86, so a third child would end at 132, past 100,
    // and wraps to y 20+6; a child wider than the row is proposed the row width and comes back
    // twice as tall; with no width 960 is used, and a zero, negative or NaN width becomes 1,
    // stacking each child at height 40.
    const std::vector<Case> cases{
        {"third child wraps",
         100,
         {{40, 20}, {40, 20}, {40, 20}},
         {100, 46},
         {{0, 0, 40, 20}, {46, 0, 40, 20}, {0, 26, 40, 20}}},
        {"ending at the edge stays",
         86,
         {{40, 20}, {40, 20}},
         {86, 20},
         {{0, 0, 40, 20}, {46, 0, 40, 20}}},
        {"a row is as tall as its tallest",
         100,
         {{40, 20}, {40, 30}, {40, 10}},
         {100, 46},
         {{0, 0, 40, 20}, {46, 0, 40, 30}, {0, 36, 40, 10}}},
        {"too wide: proposed the row, no empty row before",
         100,
         {{150, 20}},
         {100, 40},
         {{0, 0, 100, 40}}},
        {"a wide child after a narrow one",
         100,
         {{40, 20}, {150, 20}},
         {100, 66},
         {{0, 0, 40, 20}, {0, 26, 100, 40}}},
        {"ideal width not a number", 100, {{notANumber, 20}}, {100, 20}, {{0, 0, 100, 20}}},
        {"no proposal measures 960",
         std::nullopt,
         {{500, 20}, {400, 20}, {100, 20}},
         {960, 46},
         {{0, 0, 500, 20}, {506, 0, 400, 20}, {0, 26, 100, 20}}},
        {"no children", 100, {}, {100, 0}, {}},
        {"unbounded: one row",
         infinity,
         {{500, 20}, {500, 30}, {500, 20}},
         {infinity, 30},
         {{0, 0, 500, 20}, {506, 0, 500, 30}, {1012, 0, 500, 20}}},
        {"zero counts as 1", 0, {{40, 20}, {40, 20}}, {1, 86}, {{0, 0, 1, 40}, {0, 46, 1, 40}}},
        {"negative counts as 1", -50, {{40, 20}}, {1, 40}, {{0, 0, 1, 40}}},
        {"not a number counts as 1", notANumber, {{40, 20}}, {1, 40}, {{0, 0, 1, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SubscriptionFlowLayout::Measure> children;
        for (const Child& child : c.children)
            children.push_back(measure(child));
        const auto arrangement = SubscriptionFlowLayout::arrange(c.width, 6, children);
        // The reported width is the offered width, not the content width, and infinity compares
        // equal to itself.
        EXPECT_EQ(arrangement.size.width(), c.size.width());
        EXPECT_EQ(arrangement.size.height(), c.size.height());
        ASSERT_EQ(arrangement.items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(text(arrangement.items[i]), text(c.items[i])) << "child " << i;
    }
}

// Values are clamped to 0..1 of the 200-point track, NaN fills nothing at full opacity, and only a
// missing value dims to 0.3.
TEST(FlatBar, FillsTheShareOfTheTrackAndDimsWithoutAValue) {
    struct Case {
        std::optional<double> value;
        double fill; // on a 200-point bar
        double opacity;
    };
    const std::vector<Case> cases{
        {0.5, 100, 1},      {1.7, 200, 1}, {-0.2, 0, 1}, {std::nullopt, 0, 0.3},
        {notANumber, 0, 1}, {0, 0, 1},     {1, 200, 1},
    };
    for (const Case& c : cases) {
        // -99 only labels the missing-value case in failure messages.
        const double shown = c.value.value_or(-99);
        EXPECT_EQ(SubscriptionFlatBar::fillWidth(c.value, 200), c.fill) << shown;
        EXPECT_EQ(SubscriptionFlatBar::fraction(c.value), c.fill / 200) << shown;
        EXPECT_EQ(SubscriptionFlatBar::opacity(c.value), c.opacity) << shown;
    }
}

} // namespace
