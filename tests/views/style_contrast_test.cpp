#include "view_harness.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace penlow::test {
namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Warnings, failures and the subscriptions' alarm captions are read as
// text on the window: each colour keeps the 4.5:1 that small text needs.
TEST(StyleContrast, WarningTextsAreReadableOnTheWindow) {
    ViewHarness harness;
    QObject* colours = harness.loadText(R"(
import QtQuick
import Corvane
QtObject {
    property color background: Style.background
    property color warning: Style.warning
    property color danger: Style.danger
    property color success: Style.success
    property color subscriptionsOrange: SubscriptionStyle.textTint("orange")
    property color subscriptionsRed: SubscriptionStyle.textTint("red")
    property color subscriptionsGreen: SubscriptionStyle.textTint("green")
}
)");
    ASSERT_TRUE(colours) << harness.warnings().join('\n').toStdString();
    const QColor background = colours->property("background").value<QColor>();
    for (const char* name : {"warning", "danger", "success", "subscriptionsOrange",
                             "subscriptionsRed", "subscriptionsGreen"}) {
        const QColor colour = colours->property(name).value<QColor>();
        EXPECT_GE(contrast(colour, background), 4.5) << name << " " << colour.name().toStdString()
                                                     << " on " << background.name().toStdString();
    }
}

} // namespace
} // namespace penlow::test
