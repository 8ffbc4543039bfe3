/*
 * Maps window identifiers to QML files and opens each window at most once at a time. `open` builds
 * a window on first use with `context` as an initial property and reuses it afterwards. The
 * registry deletes the windows still alive when it is destroyed.
 */
#include "window_registry.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>

namespace penlow {
namespace {
Q_LOGGING_CATEGORY(windowsLog, "com.corvane.penlow.windows")
}

WindowRegistry::WindowRegistry(QQmlEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine) {
}

WindowRegistry::~WindowRegistry() {
    // Entries for windows that are already gone are null QPointers, and deleting null does
    // nothing.
    for (const QPointer<QWindow>& window : std::as_const(m_windows))
        delete window.data();
}

void WindowRegistry::add(const QString& id, const QString& file) {
    m_files.insert(id, file);
}

QWindow* WindowRegistry::window(const QString& id) const {
    // Unknown, never-opened or destroyed windows give null.
    return m_windows.value(id);
}

QWindow* WindowRegistry::open(const QString& id) {
    // `operator[]` inserts an empty entry even for an unknown id.
    QPointer<QWindow>& window = m_windows[id];
    if (!window) {
        const auto file = m_files.constFind(id);
        if (file == m_files.constEnd()) {
            qCWarning(windowsLog) << "no window" << id;
            return nullptr;
        }
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvane/") + *file));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("context"), QVariant::fromValue(m_context)}});
        // A created object that is not a QWindow is deleted and reported with the component's
        // errors.
        window = qobject_cast<QWindow*>(made);
        if (!window) {
            qCWarning(windowsLog) << "window" << id << "did not load:" << component.errorString();
            delete made;
            return nullptr;
        }
    }
    // Both new and existing windows are shown, raised and activated, then announced through
    // `opened`.
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT opened(id);
    return window;
}

} // namespace penlow
