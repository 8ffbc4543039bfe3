/*
 * Checks PopoverPolicy, which sorts presses into inside and outside and says which actions close
 * the popover, and PopoverPlacement::place, which puts a popover of a given size beside the tray
 * icon, or the pointer, inside a screen's available area. Every check is a table of inputs against
 * expected results.
 */
#include "app/shell/popover_placement.h"
#include "app/shell/popover_policy.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

// Any press in the panel interacts inside; outside it, only a press whose optional flag is true is
// an outside click, while false or unknown yields no action.
TEST(PopoverPolicy, ClassifiesPressesByWhereTheyLand) {
    const PopoverPolicy policy;
    struct Case {
        bool inPanel;
        std::optional<bool> normal;
        std::optional<PopoverAction> expected;
    };
    const Case cases[] = {
        {true, true, PopoverAction::interactsInside},
        {true, false, PopoverAction::interactsInside},
        {true, std::nullopt, PopoverAction::interactsInside},
        {false, true, PopoverAction::outsideClick},
        {false, false, std::nullopt},
        {false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy.classifyLocalMouseDown(c.inPanel, c.normal), c.expected)
            << c.inPanel << " " << c.normal.value_or(-1);
}

// Opening a window, quitting, an outside click and escape close it; toggling details, stop and
// write, and pressing inside keep it open.
TEST(PopoverPolicy, FourOfTheSevenInteractionsDismiss) {
    const PopoverPolicy policy;
    const std::pair<PopoverAction, bool> cases[] = {
        {PopoverAction::opensWindow, true},   {PopoverAction::togglesDetails, false},
        {PopoverAction::stopAndWrite, false}, {PopoverAction::interactsInside, false},
        {PopoverAction::quits, true},         {PopoverAction::outsideClick, true},
        {PopoverAction::escape, true},
    };
    for (const auto& [action, dismisses] : cases)
        EXPECT_EQ(policy.shouldDismiss(action), dismisses) << static_cast<int>(action);
}

TEST(PopoverPlacement, BesideTheIconOrPointerInsideTheAvailableArea) {
    using Screen = PopoverPlacement::Screen;
    const QSize size(340, 500);
    // 1920x1080 with a 30 px panel at the top; a second screen to its right
    // with its panel at the bottom.
    const Screen left{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)};
    const Screen right{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 990)};
    const std::vector<Screen> screens{left, right};
    struct Case {
        const char* what;
        std::optional<QRect> icon;
        QPoint pointer;
        QPoint expected;
    };
    // The icon's centre less half the width, clamped to the area: 1000+11-170 gives 841, y 30 lies
    // under the top panel; at the right edge 1920-340 gives 1580. On the second screen the bottom
    // 990 less 500 gives 490, and 2500+12-170 gives 2342; the pointer at 600 gives 430.
    const Case cases[] = {
        {"icon in a top panel: below it, centred", QRect(1000, 4, 22, 22), {}, {841, 30}},
        {"icon at the right edge of a top panel", QRect(1895, 4, 22, 22), {}, {1580, 30}},
        {"icon at the left edge", QRect(2, 4, 22, 22), {}, {0, 30}},
        {"no icon geometry: by the pointer", std::nullopt, {600, 10}, {430, 30}},
        {"empty icon geometry counts as none", QRect(), {600, 10}, {430, 30}},
        {"bottom panel of the second screen: above the icon",
         QRect(2500, 995, 24, 24),
         {},
         {2342, 490}},
        {"bottom-right corner of the second screen", QRect(3170, 1000, 24, 24), {}, {2860, 490}},
        {"pointer off every screen: the first screen", std::nullopt, {-50, -50}, {0, 30}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopoverPlacement::place(c.icon, c.pointer, size, screens), c.expected) << c.what;
}

TEST(PopoverPlacement, TallerThanTheAreaKeepsItsTopOnScreen) {
    const std::vector<PopoverPlacement::Screen> screens{
        {QRect(0, 0, 800, 600), QRect(0, 0, 800, 570)}};
    // 900 px exceeds the 570 px area, so y stays at the top, 0, rather than going negative; x is
    // 410-170, 240.
    EXPECT_EQ(PopoverPlacement::place(QRect(400, 575, 20, 20), {}, QSize(340, 900), screens),
              QPoint(240, 0));
}

} // namespace
} // namespace penlow
