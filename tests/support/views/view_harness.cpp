/*
 * Supplies the view suites' application object and ViewHarness, which loads QML components into
 * its engine, gathers engine and component warnings, and deletes what it made before the engine
 * goes. Helpers inspect a loaded window: they walk its visible items, list texts with no
 * accessible name outside controls, compute a text's contrast against the window colour, and grab
 * pictures after checking busy indicators. DesktopPalette presets and PaletteScope swap the
 * application palette for the span of a test. Screenshots are written only when PENLOW_SHOTS_DIR
 * is set.
 */
#include "view_harness.h"

#include "app/shell/view_setup.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace penlow::test {

// The views' suites run under a QApplication (tray and menus are widgets),
// on the software scene graph as the program does by default.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    // Set before the QApplication is built, as are the view preparations, so they are in force
    // when the first window starts.
    qputenv("QT_QUICK_BACKEND", "software");
    prepareViews();
    auto app = std::make_unique<QApplication>(argc, argv);
    // Without this, closing the last test window would end the application between tests.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

namespace {

QPalette paletteOf(QColor window, QColor text, QColor base, QColor button, QColor highlight) {
    // Arguments in QPalette order: window text, button, light, dark, mid, text, bright text, base,
    // window; the three shades come from the button colour, e.g. light is 150% of it.
    QPalette palette(text, button, button.lighter(150), button.darker(150), button.darker(120),
                     text, Qt::white, base, window);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ButtonText, text);
    QColor placeholder = text;
    // Placeholder text shows at half strength; disabled texts below at 40%.
    placeholder.setAlphaF(0.5);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    QColor disabled = text;
    disabled.setAlphaF(0.4);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

} // namespace

DesktopPalette DesktopPalette::light() {
    // The last field is true only for the two dark presets.
    return {"light", paletteOf(0xefefef, Qt::black, Qt::white, 0xefefef, 0x308cc6), false};
}
DesktopPalette DesktopPalette::white() {
    return {"white", paletteOf(Qt::white, 0x1d1d1f, Qt::white, 0xf2f2f2, 0x3584e4), false};
}
DesktopPalette DesktopPalette::breezeDark() {
    return {"Breeze Dark", paletteOf(0x202326, 0xfcfcfc, 0x141618, 0x292c30, 0x3daee9), true};
}
DesktopPalette DesktopPalette::adwaitaDark() {
    return {"Adwaita dark", paletteOf(0x353535, 0xeeeeec, 0x2d2d2d, 0x383838, 0x15539e), true};
}

PaletteScope::PaletteScope(const QPalette& palette)
    : m_before(QGuiApplication::palette()) {
    QGuiApplication::setPalette(palette);
    // Handling events now lets the palette change reach items before the test reads them; the
    // destructor restores the earlier palette the same way.
    QCoreApplication::processEvents();
}

PaletteScope::~PaletteScope() {
    QGuiApplication::setPalette(m_before);
    QCoreApplication::processEvents();
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double c) {
            // Channels are linearized before weighting, so the ratio runs from 1 for equal colours
            // to 21 for black on white: (1 + 0.05) / (0 + 0.05).
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double ViewHarness::contrastOnWindow(const QQuickItem& text) {
    // Without a window the text is judged against white.
    const QColor window = text.window() ? text.window()->color() : QColor(Qt::white);
    QColor colour = text.property("color").value<QColor>();
    double alpha = colour.alphaF();
    // Every ancestor's opacity scales the alpha, so full-alpha text under a parent at opacity 0.5
    // is blended halfway into the window colour; backgrounds between text and window are not
    // considered.
    for (const QQuickItem* up = &text; up; up = up->parentItem())
        alpha *= up->opacity();
    const auto blend = [&](double front, double back) {
        return alpha * front + (1 - alpha) * back;
    };
    const QColor shown = QColor::fromRgbF(float(blend(colour.redF(), window.redF())),
                                          float(blend(colour.greenF(), window.greenF())),
                                          float(blend(colour.blueF(), window.blueF())));
    return contrastRatio(shown, window);
}

ViewHarness::ViewHarness() {
    // Warnings go to m_warnings through the signal below instead of stderr, so tests can inspect
    // them.
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                     [this](const QList<QQmlError>& errors) {
                         for (const QQmlError& error : errors)
                             m_warnings << error.toString();
                     });
    configureViewEngine(engine);
}

// A QPointer reads null once its object is gone, so an object already deleted by the test is
// skipped.
ViewHarness::~ViewHarness() {
    // Made objects go before the engine they were made in.
    for (const QPointer<QObject>& made : m_made)
        delete made.data();
}

namespace {

QObject* make(QQmlComponent& component, const QVariantMap& properties, QStringList& warnings) {
    // Compile errors are recorded and give nullptr; a failed creation also records the component's
    // errors.
    if (component.isError()) {
        for (const QQmlError& error : component.errors())
            warnings << error.toString();
        return nullptr;
    }
    QObject* made = component.createWithInitialProperties(properties);
    if (!made)
        for (const QQmlError& error : component.errors())
            warnings << error.toString();
    return made;
}

} // namespace

QObject* ViewHarness::load(const QString& file, const QVariantMap& properties) {
    // E.g. "Popover.qml" loads qrc:/qt/qml/Corvane/Popover.qml.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvane/") + file));
    QObject* made = make(component, properties, m_warnings);
    if (made)
        m_made.emplace_back(made);
    return made;
}

QObject* ViewHarness::loadText(const QByteArray& qml, const QVariantMap& properties) {
    QQmlComponent component(&engine);
    // The base URL gives the inline text a location for resolving relative references.
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
    QObject* made = make(component, properties, m_warnings);
    if (made)
        m_made.emplace_back(made);
    return made;
}

QList<QQuickItem*> ViewHarness::visibleItems(QQuickWindow& window) {
    // Breadth-first over the growing list; a hidden child is never added, so its whole subtree is
    // skipped, while the content item is always included.
    QList<QQuickItem*> items{window.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i)
        for (QQuickItem* child : items[i]->childItems())
            if (child->isVisible())
                items << child;
    return items;
}

QStringList ViewHarness::unreadTexts(QQuickWindow& window) {
    const auto named = [](QQuickItem* item) {
        QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(item);
        return readOut && !readOut->text(QAccessible::Name).isEmpty();
    };
    // A control's own text is its name (a button's title, a field's
    // placeholder), and an icon button's label is read as the button.
    const auto insideControl = [&](QQuickItem* item) {
        for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
            // Any button, combo box or text input ancestor, or a named button or link, counts as
            // reading the text out.
            if (up->inherits("QQuickAbstractButton") || up->inherits("QQuickComboBox") ||
                up->inherits("QQuickTextInput"))
                return true;
            QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(up);
            if (readOut && named(up) &&
                (readOut->role() == QAccessible::Button || readOut->role() == QAccessible::Link))
                return true;
        }
        return false;
    };
    QStringList unread;
    for (QQuickItem* item : visibleItems(window)) {
        // Only Text and TextEdit items with non-blank text and no accessible name of their own are
        // listed.
        const bool text = item->inherits("QQuickText") || item->inherits("QQuickTextEdit");
        const QString shown = item->property("text").toString();
        if (text && !shown.trimmed().isEmpty() && !named(item) && !insideControl(item))
            unread << shown;
    }
    return unread;
}

QImage ViewHarness::grab(QQuickWindow& window) {
    // A hidden window is shown first, so grabbing it makes it visible.
    if (!window.isVisible())
        window.show();
    // Under Xvfb a window is exposed after a few turns of the loop.
    for (int turn = 0; turn < 200 && !window.isExposed(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass after exposure lets pending updates render before the checks and the grab.
    QCoreApplication::processEvents();
    expectBusyIndicatorsDrawn(window);
    return window.grabWindow();
}

void ViewHarness::expectBusyIndicatorsDrawn(QQuickWindow& window) {
    // A style's padding can leave a small indicator a dot that reads as
    // frozen: a turning one fills most of its box. Through the visual tree:
    // what a window shows need not be a QObject child of its content item.
    const auto turning = [](const QQuickItem* item) {
        return item && item->isVisible() && item->property("running").toBool();
    };
    std::vector<QPointer<QQuickItem>> indicators;
    QList<QQuickItem*> items{window.contentItem()};
    // Unlike visibleItems, this walk also enters hidden items; turning() then skips the hidden
    // indicators themselves.
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem* item = items[i];
        items << item->childItems();
        if (!item->inherits("QQuickBusyIndicator") || !turning(item))
            continue;
        const auto* drawn = item->property("contentItem").value<QQuickItem*>();
        const qreal box = std::min(item->width(), item->height());
        const qreal mark = drawn ? std::min(drawn->width(), drawn->height()) : 0;
        // E.g. a 32 px box needs a drawn mark of at least 24 px; a missing content item counts as
        // 0 and always fails.
        if (mark < 0.75 * box)
            ADD_FAILURE() << "a busy indicator " << box << " px wide draws " << mark << " px in "
                          << qPrintable(window.title());
        // Kept as QPointer so an indicator deleted while waiting reads as null and turning()
        // returns false.
        indicators.emplace_back(item);
    }
    // The style fades a started indicator in: the picture waits for it,
    // unless its work ended meanwhile.
    for (const QPointer<QQuickItem>& indicator : indicators) {
        const auto faded = [&] {
            if (!turning(indicator))
                return false;
            const auto* drawn = indicator->property("contentItem").value<QQuickItem*>();
            return drawn && drawn->opacity() < 0.99;
        };
        // Waits up to 2000 ms for the drawn part to reach 0.99 opacity or for the indicator to
        // stop.
        if (!QTest::qWaitFor([&] { return !faded(); }, 2000))
            ADD_FAILURE() << "a busy indicator stays faint in " << qPrintable(window.title());
    }
}

QImage ViewHarness::grabScreen(const QRect& area) {
    // Grabs from the whole screen at screen coordinates, so other windows over the area show too.
    QCoreApplication::processEvents();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

void ViewHarness::saveShot(const QString& name, const QImage& image) {
    const QString folder = qEnvironmentVariable("PENLOW_SHOTS_DIR");
    // Without the variable nothing is written; otherwise the folder is created if needed and
    // `name` gets a .png suffix.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace penlow::test
