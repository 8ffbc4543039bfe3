/*
 * Tests a PopoverController against two identical QML windows that count the mouse presses and
 * Escape keys reaching them. The fixture makes one a frameless tool window, registers it as the
 * popover and shows the other beside it. Showing and activating the popover is what starts the
 * controller's monitoring, and SetUp ends with that step. Each test then sends a key, a click, a
 * menu press or an outside focus change, and checks whether the popover hides, whether monitoring
 * stops and whether the window's counters still saw the event.
 */
#include "app/shell/popover_controller.h"
#include "view_harness.h"

#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

// A window that counts the presses and Escape keys that reach it.
constexpr const char* countingWindow = R"(
import QtQuick
Window {
    width: 200; height: 150
    property int presses: 0
    property int escapes: 0
    MouseArea { anchors.fill: parent; onPressed: presses++ }
    Item { anchors.fill: parent; focus: true; Keys.onEscapePressed: escapes++ }
}
)";

class PopoverControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        popover = qobject_cast<QQuickWindow*>(harness.loadText(countingWindow));
        other = qobject_cast<QQuickWindow*>(harness.loadText(countingWindow));
        ASSERT_TRUE(popover && other) << harness.warnings().join('\n').toStdString();
        // Both windows are 200 wide, so the popover at x 600 and the other at x 50 cover 600 to
        // 800 and 50 to 250 and never overlap.
        popover->setFlags(Qt::Tool | Qt::FramelessWindowHint);
        popover->setPosition(600, 100);
        other->setPosition(50, 100);
        other->show();
        // The other window is shown and exposed first, so the popover, activated last, is the
        // active window when each test starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
        controller.registerWindow(popover);
        // Registration alone does not start monitoring while the popover is hidden.
        EXPECT_FALSE(controller.isMonitoring());
        showPopover();
    }

    void showPopover() {
        popover->show();
        popover->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(popover));
        EXPECT_TRUE(controller.isMonitoring());
    }
    int count(QQuickWindow* window, const char* what) { return window->property(what).toInt(); }

    ViewHarness harness;
    QQuickWindow* popover = nullptr;
    QQuickWindow* other = nullptr;
    PopoverController controller;
};

TEST_F(PopoverControllerTest, EscapeInThePopoverClosesItAndGoesNoFurther) {
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(controller.isMonitoring());
    // The controller consumed the key, so the popover's own Escape handler never ran.
    EXPECT_EQ(count(popover, "escapes"), 0);
    EXPECT_EQ(controller.lastDismissTier(), 2);

    // Reopening re-arms it.
    showPopover();
    // showPopover asserts that monitoring is back on, so this second Escape closes the popover
    // again.
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(PopoverControllerTest, EscapeInAnotherWindowOfTheAppPassesOn) {
    // The focus moves within the application: the popover stays.
    other->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    ASSERT_TRUE(popover->isVisible());
    QTest::keyClick(other, Qt::Key_Escape);
    EXPECT_EQ(count(other, "escapes"), 1);
    EXPECT_TRUE(popover->isVisible());
}

TEST_F(PopoverControllerTest, PressElsewhereInTheAppClosesItAndStillActs) {
    QTest::mouseClick(popover, Qt::LeftButton, {}, {20, 20});
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(count(popover, "presses"), 1);

    QTest::mouseClick(other, Qt::LeftButton, {}, {20, 20});
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(count(other, "presses"), 1);
}

TEST_F(PopoverControllerTest, PressInAMenuLeavesItOpen) {
    QMenu menu;
    menu.addAction(QStringLiteral("Sign out of Acme & Co"));
    // The menu at 620,120 opens inside the popover's area, so the press lands on top of the
    // popover's window.
    menu.popup(QPoint(620, 120));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::mousePress(menu.windowHandle(), Qt::LeftButton, {}, {5, 5});
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(controller.isMonitoring());
    menu.close();
}

TEST_F(PopoverControllerTest, AnotherClientTakingTheFocusClosesIt) {
    // xdotool, a client of its own, gives the focus to the root window.
    QProcess root;
    // xwininfo prints the root window's id in decimal, and the id is the text between "Window id:
    // " and the next space: "Window id: 42 (the root window)" gives "42".
    root.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-int")});
    ASSERT_TRUE(root.waitForFinished());
    const QString info = QString::fromLocal8Bit(root.readAllStandardOutput());
    const QString id =
        info.section(QStringLiteral("Window id: "), 1).section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(id.isEmpty()) << info.toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), id}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }));
    EXPECT_FALSE(controller.isMonitoring());
}

} // namespace
} // namespace penlow::test
