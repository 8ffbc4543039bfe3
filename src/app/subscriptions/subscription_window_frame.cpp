/*
 * Sizes and places the subscriptions window, and keeps its frame in the settings between runs.
 * registerWindow holds a window, and one event-loop turn later configure sets its limits and
 * restores the saved frame (or centres it), then wires its move, resize and hide signals. A
 * single-shot timer turns a burst of changes into one write of the frame, stored as four numbers
 * under the window's name. savedFrame reads those numbers back.
 */
#include "app/subscriptions/subscription_window_frame.h"

#include "platform/defaults.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace penlow {

namespace {

// False when there are no screens at all, so the frame is centred instead of restored.
bool onAScreen(const QRect& frame) {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&frame](const QScreen* screen) {
        return screen->geometry().intersects(frame);
    });
}

// Wayland lets no client place its own windows.
bool positionsWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void centre(QWindow* window, QSize size) {
    // Uses the primary screen until the window has one of its own. With neither, the frame stays
    // at the origin.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect frame(QPoint(), size);
    if (screen)
        frame.moveCenter(screen->availableGeometry().center());
    window->setGeometry(frame);
}

} // namespace

SubscriptionWindowFrame::SubscriptionWindowFrame(Defaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveIntervalMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SubscriptionWindowFrame::save);
}

void SubscriptionWindowFrame::registerWindow(QWindow* window) {
    if (!window || window == m_window)
        return;
    m_window = window;
    // The guarded pointer turns null if the window is destroyed before the queued call runs. The
    // comparison drops the call if another window was registered in the meantime, so only the
    // latest window is configured.
    const QPointer<QWindow> held(window);
    QMetaObject::invokeMethod(
        this,
        [this, held] {
            if (held && held == m_window)
                configure(held, QLatin1String(autosaveName));
        },
        Qt::QueuedConnection);
}

std::optional<QRectF> SubscriptionWindowFrame::savedFrame(const Defaults& defaults,
                                                          const QString& name) {
    const auto array = defaults.array(name);
    if (!array || array->size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = (*array)[static_cast<std::size_t>(i)].number();
        if (!value || !std::isfinite(*value))
            return std::nullopt;
        values[i] = *value;
    }
    // Only the size is checked. A negative x or y is kept, since a screen can lie left of or above
    // the origin.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}

void SubscriptionWindowFrame::configure(QWindow* window, const QString& name) {
    window->setMinimumSize(minimumSize);
    window->setMaximumSize(QSize(unbounded, unbounded));

    if (const auto saved = savedFrame(m_defaults, name)) {
        // toAlignedRect covers the saved rectangle with whole pixels: x 10.5, width 100 becomes x
        // 10, width 101.
        const QRect frame = saved->toAlignedRect();
        if (positionsWindows() && onAScreen(frame))
            window->setGeometry(frame);
        else if (positionsWindows())
            centre(window, frame.size());
        else
            window->resize(frame.size());
    } else {
        centre(window, idealSize);
    }
    const QSize size = window->size();
    // expandedTo keeps the larger of each dimension: a saved 700×600 becomes 760×600.
    if (size.width() < minimumSize.width() || size.height() < minimumSize.height())
        window->resize(size.expandedTo(minimumSize));

    // Only one window is saved at a time. The earlier window's connections to this object go
    // first.
    if (m_saving)
        disconnect(m_saving, nullptr, this, nullptr);
    m_saving = window;
    m_name = name;
    // The timer restarts only when idle, so a continuous drag cannot postpone the write forever.
    const auto changed = [this] {
        if (!m_saveTimer.isActive())
            m_saveTimer.start();
    };
    connect(window, &QWindow::xChanged, this, changed);
    connect(window, &QWindow::yChanged, this, changed);
    connect(window, &QWindow::widthChanged, this, changed);
    connect(window, &QWindow::heightChanged, this, changed);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            save();
    });
    Q_EMIT configured(window);
}

void SubscriptionWindowFrame::save() {
    m_saveTimer.stop();
    if (!m_saving || m_name.isEmpty())
        return;
    const QRect frame = m_saving->geometry();
    // geometry() excludes the window manager's frame, the same kind of rectangle configure passes
    // to setGeometry.
    m_defaults.setArray(m_name, JSON::Array{frame.x(), frame.y(), frame.width(), frame.height()});
}

} // namespace penlow
