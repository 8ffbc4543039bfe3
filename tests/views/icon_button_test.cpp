#include "app/shell/symbol_catalog.h"
#include "view_harness.h"

#include <QAccessible>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

TEST(SymbolCatalog, UnknownNamesAreDrawnAsCircle) {
    EXPECT_EQ(SymbolCatalog::resolve(QStringLiteral("arrow.clockwise")),
              QStringLiteral("arrow.clockwise"));
    for (const char* name : {"no.such.symbol", "", "../symbols/circle", "/etc/passwd"})
        EXPECT_EQ(SymbolCatalog::resolve(QString::fromLatin1(name)), QStringLiteral("circle"))
            << name;
    const QImage unknown = SymbolCatalog::render(QStringLiteral("no.such"), Qt::red, {22, 22});
    EXPECT_EQ(unknown, SymbolCatalog::render(QStringLiteral("circle"), Qt::red, {22, 22}));
}

TEST(SymbolCatalog, TintsTheDrawing) {
    const QImage image = SymbolCatalog::render(QStringLiteral("record.circle"), Qt::red, {22, 22});
    // The filled centre takes the tint.
    const QColor centre = image.pixelColor(11, 11);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 40);
}

// Side by side at the toolbar's 22 px, stop and record differ where a
// square's corner stands beyond a dot's edge.
TEST(SymbolCatalog, StopReadsAsASquareBesideRecord) {
    const QImage stop = SymbolCatalog::render(QStringLiteral("stop.circle"), Qt::black, {22, 22});
    const QImage record =
        SymbolCatalog::render(QStringLiteral("record.circle"), Qt::black, {22, 22});
    for (const QPoint corner : {QPoint(7, 7), QPoint(14, 7), QPoint(7, 14), QPoint(14, 14)}) {
        EXPECT_GT(stop.pixelColor(corner).alpha(), 160) << corner.x() << "," << corner.y();
        EXPECT_LT(record.pixelColor(corner).alpha(), 60) << corner.x() << "," << corner.y();
    }
}

class IconButtonTest : public ::testing::Test {
protected:
    QQuickItem* button(const QString& symbol, const QString& label) {
        window.reset(qobject_cast<QQuickWindow*>(harness.loadText(R"(
import QtQuick
import Corvane
Window {
    width: 200; height: 60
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
    const qreal aloneWidth = alone->width();
    EXPECT_EQ(aloneWidth, 22 + 2 * 2);

    alone->setProperty("label", QStringLiteral("Take notes"));
    ViewHarness::grab(*window);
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
    const QImage unknown = ViewHarness::grab(*window);
    item->setProperty("symbol", QStringLiteral("circle"));
    const QImage circle = ViewHarness::grab(*window);
    EXPECT_EQ(unknown, circle);
    EXPECT_EQ(item->width(), 26);
}

// A screen reader reads what the button does, its help, label or not; a
// label the help does not begin with follows as the description.
TEST_F(IconButtonTest, ReadOutByItsHelpWithTheLabelItDoesNotSay) {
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
        QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(readOut);
        EXPECT_EQ(readOut->role(), QAccessible::Button);
        EXPECT_EQ(readOut->text(QAccessible::Name).toStdString(), c.help);
        EXPECT_EQ(readOut->text(QAccessible::Description).toStdString(), c.description);
    }
}

} // namespace
} // namespace penlow::test
