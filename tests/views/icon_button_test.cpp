/*
 * Checks the symbol drawings, the application icon and the QML IconButton. The SymbolCatalog tests
 * call resolve and render directly and compare pixels. The AppIcon test scans a rendered 48-px
 * icon for coverage, colour and outline contrast, then saves two dock screenshots. The
 * IconButtonTest fixture loads one IconButton in a small window; each of its tests changes symbol,
 * label or help on that item and reads back widths, frames, click counts or the accessibility
 * interface.
 */
#include "app/shell/app_icon.h"
#include "app/shell/symbol_catalog.h"
#include "view_harness.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

TEST(SymbolCatalog, UnknownNamesAreDrawnAsCircle) {
    // A known name resolves to itself. Each name in the list below, the empty one and the
    // path-shaped ones included, resolves to the circle instead.
    EXPECT_EQ(SymbolCatalog::resolve(QStringLiteral("arrow.clockwise")),
              QStringLiteral("arrow.clockwise"));
    for (const char* name : {"no.such.symbol", "", "../symbols/circle", "/etc/passwd"})
        EXPECT_EQ(SymbolCatalog::resolve(QString::fromLatin1(name)), QStringLiteral("circle"))
            << name;
    // Drawing an unknown name must give, pixel for pixel, the same image as drawing the circle at
    // the same tint and size.
    const QImage unknown = SymbolCatalog::render(QStringLiteral("no.such"), Qt::red, {22, 22});
    EXPECT_EQ(unknown, SymbolCatalog::render(QStringLiteral("circle"), Qt::red, {22, 22}));
}

TEST(SymbolCatalog, TintsTheDrawing) {
    const QImage image = SymbolCatalog::render(QStringLiteral("record.circle"), Qt::red, {22, 22});
    // The filled centre takes the tint.
    const QColor centre = image.pixelColor(11, 11);
    // Red above 200 together with green below 40 accepts only a strongly red pixel at the centre.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 40);
}

// Side by side at the toolbar's 22 px, stop and record differ where a
// square's corner stands beyond a dot's edge.
TEST(SymbolCatalog, StopReadsAsASquareBesideRecord) {
    const QImage stop = SymbolCatalog::render(QStringLiteral("stop.circle"), Qt::black, {22, 22});
    const QImage record =
        SymbolCatalog::render(QStringLiteral("record.circle"), Qt::black, {22, 22});
    // The four points lie symmetrically about the centre of the 22-px image. Each pixel centre is
    // 3.5 px off on both axes, about 4.9 px away on the diagonal, so a square reaching that far
    // covers them while a smaller dot leaves them clear.
    for (const QPoint corner : {QPoint(7, 7), QPoint(14, 7), QPoint(7, 14), QPoint(14, 14)}) {
        // Alpha above 160 counts as covered and below 60 as clear, so antialiased edge pixels in
        // between decide neither check.
        EXPECT_GT(stop.pixelColor(corner).alpha(), 160) << corner.x() << "," << corner.y();
        EXPECT_LT(record.pixelColor(corner).alpha(), 60) << corner.x() << "," << corner.y();
    }
}

// The application's icon, as a launcher or a dock shows it: a full-colour
// tile that covers most of its square and stands out from a light dock and
// a dark one, not a thin line drawing in the text colour.
TEST(AppIcon, AFullColourTileThatReadsOnLightAndDarkDocks) {
    const QImage icon = AppIcon::render({48, 48}).convertToFormat(QImage::Format_ARGB32);
    // A pixel is solid when it lies inside the image and has alpha of at least 250. Coordinates
    // outside count as not solid, so a solid pixel on the image's border is always outline.
    const auto solid = [&](int x, int y) {
        return icon.rect().contains(x, y) && icon.pixelColor(x, y).alpha() >= 250;
    };
    int opaque = 0;
    int spread = 0;
    // What meets the dock: the solid pixels along the outline.
    int edge = 0;
    // Sums of the outline pixels' channels as fractions from 0 to 1, averaged into one outline
    // colour below.
    double red = 0, green = 0, blue = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            if (!solid(x, y))
                continue;
            ++opaque;
            const QColor c = icon.pixelColor(x, y);
            // The largest gap between a solid pixel's highest and lowest channel. A grey pixel
            // gives 0 and pure red gives 255.
            spread = std::max(spread, std::max({c.red(), c.green(), c.blue()}) -
                                          std::min({c.red(), c.green(), c.blue()}));
            // A solid pixel whose four neighbours are all solid is interior and skipped; any other
            // solid pixel adds to the outline count and the colour sums.
            if (solid(x - 1, y) && solid(x + 1, y) && solid(x, y - 1) && solid(x, y + 1))
                continue;
            ++edge;
            red += c.redF();
            green += c.greenF();
            blue += c.blueF();
        }
    // For 48×48 this needs more than 2304 × 6 / 10 = 1382 solid pixels.
    EXPECT_GT(opaque, icon.width() * icon.height() * 6 / 10);
    EXPECT_GT(spread, 100) << "in colour";
    // This is asserted rather than expected because the average below divides by edge.
    ASSERT_GT(edge, 0);
    const QColor outline =
        QColor::fromRgbF(float(red / edge), float(green / edge), float(blue / edge));
    // The averaged outline colour must reach a contrast ratio of 3 against the light dock grey and
    // also against the dark one.
    EXPECT_GE(contrastRatio(outline, QColor(0xf2, 0xf2, 0xf2)), 3.0)
        << outline.name().toStdString();
    EXPECT_GE(contrastRatio(outline, QColor(0x20, 0x20, 0x20)), 3.0)
        << outline.name().toStdString();
    // Every size a window manager asks for is drawn.
    for (const int side : {16, 22, 32, 48, 64, 128})
        EXPECT_FALSE(AppIcon::icon().pixmap(side, side).isNull()) << side;

    // Each dock colour gets a 224×144 picture. The 48-px icon goes at (8, 64) and the 128-px one
    // at (88, 8), so the larger ends at 216 across and 136 down, inside the picture.
    for (const auto& [name, dock] : {std::pair{"app-icon-light-dock", QColor(0xf2, 0xf2, 0xf2)},
                                     std::pair{"app-icon-dark-dock", QColor(0x20, 0x20, 0x20)}}) {
        QImage picture(224, 144, QImage::Format_ARGB32);
        picture.fill(dock);
        QPainter painter(&picture);
        painter.drawImage(8, 64, AppIcon::render({48, 48}));
        painter.drawImage(88, 8, AppIcon::render({128, 128}));
        painter.end();
        ViewHarness::saveShot(QString::fromLatin1(name), picture);
    }
}

// Loads a window holding one IconButton whose clicks count up presses. The window member owns it,
// so each call to button replaces the previous window.
class IconButtonTest : public ::testing::Test {
protected:
    // Returns the button with symbol and label set after loading, over the values written in the
    // QML text. It returns null when the text does not load, so callers can assert and print the
    // harness's warnings.
    QQuickItem* button(const QString& symbol, const QString& label) {
        window.reset(qobject_cast<QQuickWindow*>(harness.loadText(R"(
import QtQuick
import Corvane
Window {
    width: 200; height: 60
    color: Style.background
    property alias button: button
    property int presses: 0
    IconButton { id: button; symbol: "s"; help: "h"; onClicked: presses++ }
}
)")));
        if (!window)
            return nullptr;
        auto* item = window->property("button").value<QQuickItem*>();
        item->setProperty("symbol", symbol);
        item->setProperty("label", label);
        return item;
    }

    ViewHarness harness;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(IconButtonTest, IconAloneOrWithItsLabelAndEveryPartPresses) {
    QQuickItem* alone = button(QStringLiteral("power"), QString());
    ASSERT_TRUE(alone) << harness.warnings().join('\n').toStdString();
    ViewHarness::grab(*window);
    // The width is read after a grab of the window.
    const qreal aloneWidth = alone->width();
    // An icon alone must measure 22 plus twice 2, that is 26.
    EXPECT_EQ(aloneWidth, 22 + 2 * 2);

    alone->setProperty("label", QStringLiteral("Take notes"));
    ViewHarness::grab(*window);
    // Adding a label must widen the button by more than 6.
    EXPECT_GT(alone->width(), aloneWidth + 6);

    // A press on the icon and one on the label both act.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, alone->mapToScene({12, 12}).toPoint());
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      alone->mapToScene({alone->width() - 6, 12}).toPoint());
    EXPECT_EQ(window->property("presses").toInt(), 2);
    ViewHarness::saveShot(QStringLiteral("icon-button"), ViewHarness::grab(*window));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
}

TEST_F(IconButtonTest, UnknownSymbolDrawsTheCircleInTheSameFrame) {
    QQuickItem* item = button(QStringLiteral("no.such.symbol"), QString());
    ASSERT_TRUE(item);
    // The unknown symbol's frame is grabbed before switching to circle, and the two frames must
    // match exactly. The width stays 26, as for any icon alone.
    const QImage unknown = ViewHarness::grab(*window);
    item->setProperty("symbol", QStringLiteral("circle"));
    const QImage circle = ViewHarness::grab(*window);
    EXPECT_EQ(unknown, circle);
    EXPECT_EQ(item->width(), 26);
}

// A screen reader reads what the button does, its help, label or not; a
// label the help does not begin with follows as the description.
TEST_F(IconButtonTest, ReadOutByItsHelpWithTheLabelItDoesNotSay) {
    // For each case the name must be the help. The description must be the label only where the
    // help does not begin with it. "Take notes on this call…" begins with "Take notes", so its
    // description is empty, while "Open inbox in browser" gives its label as the description.
    struct Case {
        const char* help;
        const char* label;
        const char* description;
    };
    const Case cases[] = {
        {"Quit", "", ""},
        {"Take notes on this call…", "Take notes", ""},
        {"Open inbox in browser", "Inbox · 3 unread", "Inbox · 3 unread"},
    };
    QQuickItem* item = button(QStringLiteral("power"), QString());
    ASSERT_TRUE(item) << harness.warnings().join('\n').toStdString();
    for (const Case& c : cases) {
        item->setProperty("help", QString::fromUtf8(c.help));
        item->setProperty("label", QString::fromUtf8(c.label));
        // The interface is queried again after each pair of property changes.
        QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(readOut);
        EXPECT_EQ(readOut->role(), QAccessible::Button);
        EXPECT_EQ(readOut->text(QAccessible::Name).toStdString(), c.help);
        EXPECT_EQ(readOut->text(QAccessible::Description).toStdString(), c.description);
    }
}

} // namespace
} // namespace penlow::test
