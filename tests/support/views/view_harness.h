#pragma once

#include <QPalette>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QImage;
class QQuickItem;
class QQuickWindow;

namespace penlow::test {

/// The desktop's palette under a light or a dark theme (a dark GTK theme
/// through Qt's GTK platform theme, Plasma's Breeze Dark), as the views get
/// it from the application.
struct DesktopPalette {
    const char* name;
    QPalette palette;
    bool dark;

    static DesktopPalette light();
    static DesktopPalette white();
    static DesktopPalette breezeDark();
    static DesktopPalette adwaitaDark();
};

/// Sets the application's palette while it lives, then puts back the one
/// before; the views follow both changes.
class PaletteScope {
public:
    explicit PaletteScope(const QPalette& palette);
    ~PaletteScope();
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

private:
    QPalette m_before;
};

/// WCAG 2's contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

/// An engine readied as the application readies its own, that keeps every
/// QML warning instead of printing it. A view test fails on any warning.
class ViewHarness {
public:
    ViewHarness();
    ~ViewHarness();

    /// Makes the QML file `file` of the Corvane module ("IconButton.qml")
    /// with these properties; none when it does not load (see `warnings`).
    QObject* load(const QString& file, const QVariantMap& properties = {});
    /// Makes an object from QML text, for a small item that needs a window.
    QObject* loadText(const QByteArray& qml, const QVariantMap& properties = {});
    /// Every warning so far, load errors included.
    const QStringList& warnings() const { return m_warnings; }

    /// Turns the event loop until the window has drawn a frame; its image.
    static QImage grab(QQuickWindow& window);
    /// Fails the test for a turning busy indicator that draws much smaller
    /// than its box (grab checks every window it draws).
    static void expectBusyIndicatorsDrawn(QQuickWindow& window);
    /// What the screen shows in `area` (menus and other popups included).
    static QImage grabScreen(const QRect& area);
    /// Every item on screen in `window`, parents before their children.
    static QList<QQuickItem*> visibleItems(QQuickWindow& window);
    /// Texts on screen in `window` that a screen reader would not read out:
    /// shown text with no accessible name, outside a control that names
    /// itself (a button's label is read as the button).
    static QStringList unreadTexts(QQuickWindow& window);
    /// The contrast of a text item's colour, blended by its opacity, on its
    /// window's colour.
    static double contrastOnWindow(const QQuickItem& text);
    /// Keeps `image` as <name>.png in $PENLOW_SHOTS_DIR when scripts/screenshots
    /// runs the views suite; does nothing otherwise.
    static void saveShot(const QString& name, const QImage& image);

    QQmlEngine engine;

private:
    QStringList m_warnings;
    /// Deleted with the harness unless the test deleted them first.
    std::vector<QPointer<QObject>> m_made;
};

} // namespace penlow::test
