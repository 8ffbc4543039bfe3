#include "app/shell/window_registry.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

namespace penlow {
namespace {
Q_LOGGING_CATEGORY(windowsLog, "com.corvane.penlow.windows")

void centre(QWindow* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->setPosition(frame.topLeft());
}

// Lays the window's content out now rather than at its first frame, so that
// a window sized by its content has its height before it is placed. A
// wrapped text changes its height once its layout gave it a width: a few
// passes let that settle.
void settleLayouts(QQuickWindow& window) {
    for (int pass = 0; pass < 3; ++pass) {
        QList<QQuickItem*> items{window.contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i) {
            items[i]->ensurePolished();
            items << items[i]->childItems();
        }
    }
}

// A window sized by its content learns its height as its layout settles,
// which is after it was asked to show: it is centred again until its first
// frame is drawn, never once the member can see and move it.
void keepCentredUntilShown(QWindow* window) {
    // Wayland lets no client place its own windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
        settleLayouts(*quick);
    centre(window);
    auto* placing = new QObject(window);
    const auto again = [window] {
        centre(window);
    };
    QObject::connect(window, &QWindow::widthChanged, placing, again);
    QObject::connect(window, &QWindow::heightChanged, placing, again);
    const auto done = [placing] {
        placing->deleteLater();
    };
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
        QObject::connect(quick, &QQuickWindow::frameSwapped, placing, done);
    else
        QObject::connect(window, &QWindow::visibleChanged, placing, done);
}
} // namespace

WindowRegistry::WindowRegistry(QQmlEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine) {
}

WindowRegistry::~WindowRegistry() {
    for (const QPointer<QWindow>& window : std::as_const(m_windows))
        delete window.data();
}

void WindowRegistry::add(const QString& id, const QString& file, Placement placement) {
    m_files.insert(id, file);
    m_placements.insert(id, placement);
}

QWindow* WindowRegistry::window(const QString& id) const {
    return m_windows.value(id);
}

QWindow* WindowRegistry::open(const QString& id) {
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
        window = qobject_cast<QWindow*>(made);
        if (!window) {
            qCWarning(windowsLog) << "window" << id << "did not load:" << component.errorString();
            delete made;
            return nullptr;
        }
        if (m_placements.value(id) == Placement::centred)
            keepCentredUntilShown(window);
    }
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT opened(id);
    return window;
}

} // namespace penlow
