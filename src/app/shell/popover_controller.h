#pragma once

#include "app/shell/popover_policy.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace penlow {

/// Closes the popover by rule. While the popover shows, and only then, an
/// application-wide event filter watches presses and keys: Escape in the
/// popover closes it (and goes no further), a press in another normal
/// window of the application closes it (and still reaches that window),
/// presses inside it or in its menus do nothing. The application turning
/// inactive (another client took the focus) closes it too. Sections reach
/// it through their `popover` property, which is null outside the popover.
class PopoverController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the popover's controller")

public:
    explicit PopoverController(QObject* parent = nullptr);
    ~PopoverController() override;

    /// Adopts the popover's window (none releases it) and follows its
    /// visibility.
    void registerWindow(QWindow* window);
    QWindow* window() const { return m_window; }
    const PopoverPolicy& policy() const { return m_policy; }
    /// The filter is installed.
    bool isMonitoring() const { return m_monitoring; }
    /// How the latest `dismiss()` closed the window: 2 closed, 3 hidden, 0
    /// nothing did.
    int lastDismissTier() const { return m_lastDismissTier; }

    /// Watches while the window shows, stops watching otherwise.
    Q_INVOKABLE void synchronizeVisibility();
    /// Closes the popover; only stops watching when it is not shown.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void stopMonitoring();

Q_SIGNALS:
    /// The popover was closed by `dismiss()`.
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void detach();
    void applicationStateChanged(Qt::ApplicationState state);

    QPointer<QWindow> m_window;
    PopoverPolicy m_policy;
    bool m_monitoring = false;
    int m_lastDismissTier = 0;
    QMetaObject::Connection m_visibility;
    QMetaObject::Connection m_active;
    QMetaObject::Connection m_state;
};

} // namespace penlow
