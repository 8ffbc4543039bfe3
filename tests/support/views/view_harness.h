#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QImage;
class QQuickItem;
class QQuickWindow;

namespace penlow::test {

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
