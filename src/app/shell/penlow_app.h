#pragma once

#include "app/model/app_model.h"
#include "app/shell/leftover_sweep.h"
#include "subscriptions/subscriptions_model.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QQuickWindow;
class QSystemTrayIcon;

namespace penlow {

class AISubsAlertsStore;
class DesktopNotifications;
class HelpersModel;
class NotificationCenter;
class NotificationClickHandler;
class NotifyFeedModel;
class PenlowApplicationDelegate;
class PopoverController;
class SingleInstance;
class TrayIconPainter;
class ViewContext;
class WindowRegistry;

/// What the application is built from: the real collaborators in `main`,
/// loopback services and the private bus in tests.
struct AppConfig {
    AppModelServices model;
    NotificationCenter& center;
    SubscriptionsTools tools;
    std::shared_ptr<AISubsAlertsStore> alertsStore;
    /// The tools' installer; the subscriptions look for the tools again after
    /// each install and read first once the launch's install has ended, and
    /// the infrastructure section shows its state. None: none of that.
    HelpersModel* helpers = nullptr;
    /// Run once after launch (the helper installation); none for nothing.
    std::function<QCoro::Task<void>()> installHelpers;
    /// The bus the instance is claimed on.
    QDBusConnection bus = QDBusConnection::sessionBus();
    /// What a crashed run may have left, swept once the instance is claimed.
    LeftoverSweep leftovers = {};
};

/// The tray application: its models, the popover behind the tray icon (or a
/// normal window where no tray exists), the windows by identifier, one
/// instance per desktop session, and the quit flow.
class PenlowApp : public QObject {
    Q_OBJECT

public:
    /// Builds the graph: the delegate, the application model with its
    /// services started, the notification feed on a client of its own, the
    /// subscription reading, then hands the delegate the models and the
    /// notification centre's clicks to the click handler.
    explicit PenlowApp(AppConfig config, QObject* parent = nullptr);
    ~PenlowApp() override;

    /// Claims the instance (false: another runs and was asked to come
    /// forward), sweeps what a crashed run left, shows the tray icon or the
    /// window, and starts the delegate's launch work.
    bool start();

    /// A quit request; `canAsk` false for a signal.
    void requestQuit(bool canAsk);
    /// Shows the popover by the tray icon or the pointer, or hides it.
    void togglePopover();
    /// Brings the application forward: the popover, or the window without a
    /// tray.
    void activate();

    AppModel& model() const { return *m_model; }
    NotifyFeedModel& feed() const { return *m_feed; }
    SubscriptionsModel& subscriptions() const { return *m_subscriptions; }
    PenlowApplicationDelegate& delegate() const { return *m_delegate; }
    WindowRegistry& windows() const { return *m_windows; }
    PopoverController& popoverController() const { return *m_popover; }
    QQuickWindow* popoverWindow() const;
    QSystemTrayIcon* trayIcon() const { return m_tray; }

Q_SIGNALS:
    /// The application is to end with status 0.
    void terminated();

private:
    void buildViews();
    void placePopover();

    std::unique_ptr<PenlowApplicationDelegate> m_delegate;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<DesktopNotifications> m_desktopNotifications;
    std::unique_ptr<NotifyFeedModel> m_feed;
    std::unique_ptr<SubscriptionsModel> m_subscriptions;
    std::unique_ptr<NotificationClickHandler> m_clicks;
    std::function<QCoro::Task<void>()> m_installHelpers;
    HelpersModel* m_helpers;
    QDBusConnection m_bus;
    const Workspace& m_workspace;

    QQmlEngine m_engine;
    std::unique_ptr<WindowRegistry> m_windows;
    std::unique_ptr<ViewContext> m_context;
    std::unique_ptr<PopoverController> m_popover;
    QPointer<QQuickWindow> m_popoverWindow;
    std::unique_ptr<SingleInstance> m_instance;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<TrayIconPainter> m_trayIcon;
    std::unique_ptr<QMenu> m_trayMenu;
    std::shared_ptr<Clock> m_clock;
    LeftoverSweep m_leftovers;
    /// When this run started: what changed before belongs to an earlier one.
    QDateTime m_startedAt;
    /// $XDG_CURRENT_DESKTOP, which tells some panels' colour.
    QString m_currentDesktop;
    /// When the popover was last dismissed, on the continuous clock: the
    /// press on the tray icon that dismissed it must not open it again.
    std::optional<Duration> m_dismissedAt;
};

} // namespace penlow
