/*
 * Follows one popover window through a QPointer and keeps an application-wide event filter
 * installed only while that window shows. registerWindow connects the window's visibility and
 * activation signals and the application-state signal, and detach undoes them.
 * synchronizeVisibility and stopMonitoring keep m_monitoring in step with the filter. dismiss
 * tries close() first and falls back to hide(), records which one closed the window, then emits
 * dismissed.
 */
#include "app/shell/popover_controller.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>

namespace penlow {
namespace {

Q_LOGGING_CATEGORY(popoverLog, "com.corvane.penlow.popover")

// Popups (menus, tooltips) and tool windows stand above the normal level.
bool isNormalLevel(const QWindow* window) {
    const Qt::WindowType type = window->type();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

PopoverController::PopoverController(QObject* parent)
    : QObject(parent) {
}

PopoverController::~PopoverController() {
    detach();
}

void PopoverController::registerWindow(QWindow* window) {
    // Registering the same window again only resyncs, so its signals are not connected twice.
    if (window == m_window) {
        synchronizeVisibility();
        return;
    }
    detach();
    m_window = window;
    if (!window)
        return;
    m_visibility =
        connect(window, &QWindow::visibleChanged, this, &PopoverController::synchronizeVisibility);
    m_active =
        connect(window, &QWindow::activeChanged, this, &PopoverController::synchronizeVisibility);
    m_state = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                      &PopoverController::applicationStateChanged);
    synchronizeVisibility();
}

void PopoverController::synchronizeVisibility() {
    if (m_window && m_window->isVisible()) {
        // The flag keeps the filter from being installed twice and is what stopMonitoring checks
        // before removing it.
        if (!m_monitoring) {
            qApp->installEventFilter(this);
            m_monitoring = true;
        }
    } else {
        stopMonitoring();
    }
}

void PopoverController::stopMonitoring() {
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
}

void PopoverController::dismiss() {
    // When nothing is shown there is nothing to close, and dismissed is not emitted.
    if (!m_window || !m_window->isVisible()) {
        stopMonitoring();
        return;
    }
    stopMonitoring();
    m_lastDismissTier = 0;
    // No tray icon here can be clicked on the member's behalf: closing is
    // the first way, hiding the last.
    m_lastDismissTier = 2;
    m_window->close();
    // close() may leave the window shown. m_window is rechecked because the QPointer goes null if
    // closing destroyed the window.
    if (m_window && m_window->isVisible()) {
        m_lastDismissTier = 3;
        m_window->hide();
    }
    qCInfo(popoverLog, "penlow popover: dismissed via tier %d", m_lastDismissTier);
    Q_EMIT dismissed();
}

bool PopoverController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress)
        return false;
    // Every event reaches a window before its items or widgets: the window's
    // copy is the one that counts, once.
    if (!watched->isWindowType())
        return false;
    // A window hidden without a signal still turns the filter off here.
    if (!m_window || !m_window->isVisible()) {
        stopMonitoring();
        return false;
    }
    auto* target = static_cast<QWindow*>(watched);
    // Escape is consumed when it is aimed at the popover or when the popover holds the focus.
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape &&
            (target == m_window || QGuiApplication::focusWindow() == m_window)) {
            dismiss();
            return true;
        }
        return false;
    }
    // A press in the popover does nothing, and a press in another normal window dismisses it.
    // Returning false lets that press still reach its window.
    const auto action = m_policy.classifyLocalMouseDown(target == m_window, isNormalLevel(target));
    if (action && m_policy.shouldDismiss(*action))
        dismiss();
    return false;
}

void PopoverController::applicationStateChanged(Qt::ApplicationState state) {
    // Only a shown popover, which is when the filter is on, is dismissed.
    if (state != Qt::ApplicationActive && m_monitoring)
        dismiss();
}

void PopoverController::detach() {
    stopMonitoring();
    disconnect(m_visibility);
    disconnect(m_active);
    disconnect(m_state);
    m_window = nullptr;
}

} // namespace penlow
