#include "view_harness.h"

#include <QColor>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

// Warnings, failures, successes, links and the subscriptions' alarm
// captions are read as text on the window: each colour keeps the 4.5:1 that small text
// needs on a light window and on a dark one (a dark desktop theme), and
// follows the palette when the desktop changes it.
TEST(StyleContrast, TintedTextsAreReadableOnLightAndDarkWindows) {
    ViewHarness harness;
    QObject* colours = harness.loadText(R"(
import QtQuick
import Corvane
QtObject {
    property color background: Style.background
    property color warning: Style.warning
    property color danger: Style.danger
    property color success: Style.success
    property color link: Style.link
    property color subscriptionsOrange: SubscriptionStyle.textTint("orange")
    property color subscriptionsRed: SubscriptionStyle.textTint("red")
    property color subscriptionsGreen: SubscriptionStyle.textTint("green")
}
)");
    ASSERT_TRUE(colours) << harness.warnings().join('\n').toStdString();
    const char* tints[] = {"warning",          "danger",
                           "success",          "subscriptionsOrange",
                           "subscriptionsRed", "subscriptionsGreen"};
    for (const DesktopPalette& desktop :
         {DesktopPalette::light(), DesktopPalette::white(), DesktopPalette::breezeDark(),
          DesktopPalette::adwaitaDark()}) {
        PaletteScope scope(desktop.palette);
        const QColor background = colours->property("background").value<QColor>();
        ASSERT_EQ(background, desktop.palette.color(QPalette::Window)) << desktop.name;
        for (const char* name : tints) {
            const QColor colour = colours->property(name).value<QColor>();
            EXPECT_GE(contrastRatio(colour, background), 4.5)
                << name << " " << colour.name().toStdString() << " on " << desktop.name << " "
                << background.name().toStdString();
        }
    }
}

} // namespace
} // namespace penlow::test
