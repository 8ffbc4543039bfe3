// The tray icon on the panels it may sit on: it must read on GNOME's and
// KDE's dark panels as on light ones, and follow the desktop's palette.
#include "app/shell/tray_icon_look.h"
#include "app/shell/tray_icon_painter.h"
#include "support/icon_on_panel.h"
#include "view_harness.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

using Panel = TrayIconLook::Panel;

// The symbol names passed to TrayIconLook::render; every test below loops over all three.
const QStringList menuSymbols{QStringLiteral("c.circle"), QStringLiteral("c.circle.fill"),
                              QStringLiteral("circle")};

/// The panels each look is drawn for: a dark one only where the panel is
/// known to be dark, either where it is not known.
std::vector<QColor> panelsOf(Panel look) {
    // For example, Panel::unknown returns two colours, so each symbol and size is checked twice in
    // that look and once in the dark look.
    if (look == Panel::dark)
        return {darkPanel};
    return {darkPanel, lightPanel};
}

TEST(TrayIcon, EverySymbolReadsOnThePanelsItMayMeet) {
    // 3 symbols × 4 sizes × (1 dark + 2 unknown panels) = 36 checks, each requiring edgesShown to
    // report at least 0.9.
    for (const QString& symbol : menuSymbols)
        for (const int side : {16, 22, 32, 48})
            for (const Panel look : {Panel::dark, Panel::unknown})
                for (const QColor& panel : panelsOf(look)) {
                    SCOPED_TRACE(testing::Message()
                                 << symbol.toStdString() << " at " << side << " look " << int(look)
                                 << " on " << panel.name().toStdString());
                    const QImage icon = TrayIconLook::render(symbol, look, QSize(side, side));
                    EXPECT_GE(edgesShown(symbol, icon, panel), 0.9);
                }
}

TEST(TrayIcon, ThePanelIsDarkWhereThatCanBeKnown) {
    QPalette light;
    light.setColor(QPalette::Window, lightPanel);
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Window, darkPanel);
    dark.setColor(QPalette::WindowText, Qt::white);
    const struct {
        const char* desktop;
        const QPalette& palette;
        Panel panel;
    } cases[] = {
        {"GNOME", light, Panel::dark},   {"ubuntu:GNOME", light, Panel::dark},
        {"gnome", light, Panel::dark},   {"KDE", light, Panel::unknown},
        {"XFCE", light, Panel::unknown}, {"", light, Panel::unknown},
        {"KDE", dark, Panel::dark},      {"", dark, Panel::dark},
    };
    // The rows show that the desktop name is matched regardless of case and within a
    // colon-separated list, and that a dark window colour makes the panel dark whatever the
    // desktop is.
    for (const auto& c : cases)
        EXPECT_EQ(TrayIconLook::panelOf(QString::fromLatin1(c.desktop), c.palette), c.panel)
            << c.desktop << " " << c.palette.color(QPalette::Window).name().toStdString();
}

// Takes the tray's icon at 22 × 22, the size expected() renders, and converts it to premultiplied
// ARGB32 before the whole-image comparisons.
QImage shownIcon(const QSystemTrayIcon& tray) {
    return tray.icon()
        .pixmap(QSize(22, 22))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage expected(const QString& symbol, Panel look) {
    return TrayIconLook::render(symbol, look, {22, 22});
}

// The painter follows application palette changes without redraw being called, but it picks up a
// new symbol only through redraw, as the steps below show.
TEST(TrayIcon, DrawnAgainWhenThePaletteOrTheSymbolChanges) {
    // The starting palette is kept and restored at the end, so later tests see the application's
    // own palette.
    const QPalette before = QGuiApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Window, lightPanel);
    QPalette dark = before;
    dark.setColor(QPalette::Window, darkPanel);
    QGuiApplication::setPalette(light);

    QSystemTrayIcon tray;
    QString symbol = QStringLiteral("c.circle");
    TrayIconPainter painter(
        tray, [&] { return symbol; }, QString());
    // A light window gives unknown and not a light panel, matching the case table's rows whose
    // desktop name is empty.
    EXPECT_EQ(painter.panel(), Panel::unknown);
    EXPECT_EQ(shownIcon(tray), expected(symbol, Panel::unknown));

    QGuiApplication::setPalette(dark);
    EXPECT_EQ(painter.panel(), Panel::dark);
    EXPECT_EQ(shownIcon(tray), expected(symbol, Panel::dark));

    symbol = QStringLiteral("c.circle.fill");
    painter.redraw();
    EXPECT_EQ(shownIcon(tray), expected(symbol, Panel::dark));

    QGuiApplication::setPalette(light);
    EXPECT_EQ(shownIcon(tray), expected(symbol, Panel::unknown));
    QGuiApplication::setPalette(before);
}

// The picture: each symbol of the menu bar over a dark and a light panel,
// at its size and four times larger, in each look the panel may get.
TEST(TrayIcon, PictureOverDarkAndLightPanels) {
    // Each cell holds an 8-pixel margin, the 22-pixel icon, another 8, the 88-pixel enlargement
    // and a final 8: 8 + 22 + 8 + 88 + 8 = 134.
    constexpr int cell = 22 * 4 + 22 + 24;
    const std::vector<std::pair<QColor, std::vector<Panel>>> panels{
        {darkPanel, {Panel::dark, Panel::unknown}}, {lightPanel, {Panel::unknown}}};
    // Three columns, for the dark panel in two looks and the light panel in one; one row per
    // symbol.
    QImage picture(cell * 3, cell * int(menuSymbols.size()), QImage::Format_RGB32);
    QPainter painter(&picture);
    int column = 0;
    for (const auto& [colour, looks] : panels)
        for (const Panel look : looks) {
            painter.fillRect(column * cell, 0, cell, picture.height(), colour);
            for (int row = 0; row < menuSymbols.size(); ++row) {
                const QImage icon = TrayIconLook::render(menuSymbols[row], look, {22, 22});
                painter.drawImage(column * cell + 8, row * cell + 8, icon);
                // Fast transformation repeats pixels, so each icon pixel shows as a crisp 4 × 4
                // block.
                painter.drawImage(
                    QRect(column * cell + 8 + 22 + 8, row * cell + 8, 88, 88),
                    icon.scaled(88, 88, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            }
            ++column;
        }
    painter.end();
    ViewHarness::saveShot(QStringLiteral("tray-icon-panels"), picture);
    // The test only saves the picture, and SUCCEED records that nothing is asserted.
    SUCCEED();
}

} // namespace
} // namespace penlow::test
