/*
 * Wires the tray application together. The constructor builds the application model, the
 * notification feed with its hooks, the subscriptions model and the notification click handler,
 * then the views. start claims the single instance, sweeps leftovers and shows a tray icon or,
 * without a tray, the main window. Tray presses and activations toggle a popover window made
 * lazily from QML and placed near the icon. The destructor removes views before the models they
 * read.
 */
#include "app/shell/penlow_app.h"

#include "app/shell/feed_hooks.h"

#include "app/shell/penlow_application_delegate.h"
#include "app/shell/popover_controller.h"
#include "app/shell/popover_placement.h"
#include "app/shell/single_instance.h"
#include "app/shell/tray_icon_painter.h"
#include "app/shell/view_context.h"
#include "app/shell/view_setup.h"
#include "app/shell/window_catalog.h"
#include "app/shell/window_registry.h"
#include "notify/desktop_notifications.h"
#include "notify/notification_click.h"
#include "notify/notify_api.h"
#include "notify/notify_defaults_store.h"
#include "notify/notify_feed_model.h"
#include "subscriptions/ai_subs_alerts_store.h"
#include "subscriptions/ai_subs_snapshot_store.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

namespace penlow {
namespace {

Q_LOGGING_CATEGORY(appLog, "com.corvane.penlow.app")

// A press on the tray icon that closed the popover comes back as an
// activation within this time: it must not reopen it.
constexpr Duration reopenGuard = std::chrono::milliseconds(400);

} // namespace

// The start time is taken here; the leftover sweep only touches files last changed before it.
PenlowApp::PenlowApp(AppConfig config, QObject* parent)
    : QObject(parent)
    , m_installHelpers(std::move(config.installHelpers))
    , m_helpers(config.helpers)
    , m_bus(config.bus)
    , m_workspace(config.model.workspace)
    , m_clock(config.model.clock)
    , m_leftovers(std::move(config.leftovers))
    , m_startedAt(m_clock->now())
    , m_currentDesktop(config.model.environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))) {
    // The clock and HTTP session are taken out of the configuration before config.model is moved
    // into the AppModel.
    std::shared_ptr<Clock> clock = config.model.clock;
    Defaults& defaults = config.model.defaults;
    std::shared_ptr<HTTPSession> session = config.model.http;
    m_delegate = std::make_unique<PenlowApplicationDelegate>(clock);
    m_model = std::make_unique<AppModel>(std::move(config.model), true);
    QPointer<AppModel> model = m_model.get();

    // The feed's client of its own, and three functions that hold the
    // model weakly: the feed never keeps it alive.
    m_desktopNotifications = std::make_unique<DesktopNotifications>(config.center, defaults);
    NotifyFeedModel::APIFactory api = FeedHooks::api(model, HTTPClient(session), defaults);
    NotifyFeedModel::SessionKey sessionKey = FeedHooks::session(model);
    // The post callback holds a plain pointer to the desktop notifications, which this object owns
    // alongside the feed.
    NotifyFeedModel::Notifier notifier =
        FeedHooks::notifier(model, [notifications = m_desktopNotifications.get()](
                                       NotifyDesktopNotification item,
                                       std::function<bool()> canDeliver, NotifyPostedBy postedBy) {
            return notifications->post(std::move(item), std::move(canDeliver), std::move(postedBy));
        });
    m_feed = std::make_unique<NotifyFeedModel>(
        std::move(api), std::move(sessionKey), std::move(notifier),
        std::make_shared<NotifyDefaultsStore>(defaults), clock);

    m_subscriptions = std::make_unique<SubscriptionsModel>(
        config.tools, config.alertsStore, true,
        SubscriptionsModel::defaultSnapshotStore(config.tools), *clock,
        SubscriptionsModel::Notifier(), config.center, config.helpers);

    m_delegate->model = m_model.get();
    m_delegate->notifications = m_feed.get();
    QPointer<NotifyFeedModel> feed = m_feed.get();
    // The click handler reads the inbox URL while the model lives, opens URLs through the
    // workspace, and marks items read only while the feed lives.
    m_clicks = std::make_unique<NotificationClickHandler>(
        config.center,
        [model]() -> std::optional<QUrl> {
            if (!model)
                return std::nullopt;
            return model->inboxURL();
        },
        [this](const QUrl& url) { return m_workspace.openURL(url); },
        [feed](QStringList ids, std::optional<QString> postedBy) -> QCoro::Task<void> {
            if (feed)
                co_await feed->markRead(std::move(ids), std::move(postedBy));
        });
    connect(m_delegate.get(), &PenlowApplicationDelegate::terminate, this, &PenlowApp::terminated);
    buildViews();
}

// Ends the view context first: a conductor setup still pending would otherwise never be resumed
// now the event loop is over.
PenlowApp::~PenlowApp() {
    // The event loop is over, whatever ended it: a conductor setup still
    // running would never be resumed to end its helper and credentials.
    m_context->end();
    // Views go before the models they read.
    delete m_popoverWindow.data();
    m_windows.reset();
    m_context.reset();
}

void PenlowApp::buildViews() {
    configureViewEngine(m_engine);
    m_windows = std::make_unique<WindowRegistry>(m_engine);
    addAppWindows(*m_windows);
    m_context = std::make_unique<ViewContext>(m_model.get(), m_subscriptions.get(), m_feed.get(),
                                              m_windows.get(), m_workspace, m_helpers);
    m_windows->setContext(m_context.get());
    // Quitting from the views may ask the member first.
    connect(m_context.get(), &ViewContext::quitRequested, this, [this] { requestQuit(true); });
    // Whenever a window of the application becomes key, what the views show
    // is asked for again.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window)
            m_context->refreshOnKeyWindow();
    });
    m_popover = std::make_unique<PopoverController>();
    // The dismissal time, on the continuous clock, drives the reopen guard in togglePopover.
    connect(m_popover.get(), &PopoverController::dismissed, this,
            [this] { m_dismissedAt = m_clock->continuous(); });
}

QQuickWindow* PenlowApp::popoverWindow() const {
    return m_popoverWindow;
}

bool PenlowApp::start() {
    m_instance = std::make_unique<SingleInstance>(m_bus);
    // When another instance answers the activation this one stops (start returns false); if the
    // name cannot be claimed and nobody answers, it runs without sweeping leftovers.
    if (!m_instance->claim()) {
        if (SingleInstance::activateRunning(m_bus))
            return false;
        // No instance answered (a bus without the name service, say): run.
        qCWarning(appLog) << "the application name could not be claimed";
    } else {
        // Only now: before, the files could be a running instance's own.
        m_leftovers.run(m_startedAt);
    }
    connect(m_instance.get(), &SingleInstance::activated, this, &PenlowApp::activate);

    // Without a system tray the main window stands in for the popover.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setToolTip(QStringLiteral("Corvane"));
        m_trayMenu = std::make_unique<QMenu>();
        m_trayMenu->setTitle(QStringLiteral("Corvane"));
        connect(m_trayMenu->addAction(tr("Open Corvane")), &QAction::triggered, this,
                &PenlowApp::activate);
        connect(m_trayMenu->addAction(tr("Quit")), &QAction::triggered, this,
                [this] { requestQuit(true); });
        m_tray->setContextMenu(m_trayMenu.get());
        // Only a click or double click toggles the popover; the context menu is the tray's own.
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        togglePopover();
                });
        m_trayIcon = std::make_unique<TrayIconPainter>(
            *m_tray,
            [subscriptions = m_subscriptions.get()] { return subscriptions->menuSymbol(); },
            m_currentDesktop);
        // The tray symbol is redrawn whenever the subscriptions snapshot changes.
        connect(m_subscriptions.get(), &SubscriptionsModel::snapshotChanged, m_trayIcon.get(),
                &TrayIconPainter::redraw);
        m_tray->show();
    } else {
        m_windows->open(QStringLiteral("main"));
    }
    m_delegate->applicationDidFinishLaunching(m_installHelpers);
    return true;
}

void PenlowApp::activate() {
    if (!m_tray) {
        m_windows->open(QStringLiteral("main"));
        return;
    }
    // A visible popover is only brought to the front, never closed, by an activation.
    if (!m_popoverWindow || !m_popoverWindow->isVisible())
        togglePopover();
    else
        m_popoverWindow->requestActivate();
}

void PenlowApp::togglePopover() {
    if (m_popoverWindow && m_popoverWindow->isVisible()) {
        m_popover->dismiss();
        // This activation closed it: no press comes back from it, and the
        // member's next activation opens it again however soon it comes.
        m_dismissedAt.reset();
        return;
    }
    // A press that closed the popover comes back as an activation: dismissed at 1000 ms and
    // activated at 1250 ms is 250 ms, under 400, so it is swallowed and the guard cleared; at 1500
    // ms it would reopen.
    if (m_dismissedAt && m_clock->continuous() - *m_dismissedAt < reopenGuard) {
        m_dismissedAt.reset();
        return;
    }
    // Made on first use; if the QML does not yield a window the object is deleted and the next
    // toggle tries again.
    if (!m_popoverWindow) {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Popover.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("context"), QVariant::fromValue(m_context.get())},
             {QStringLiteral("popover"), QVariant::fromValue(m_popover.get())}});
        m_popoverWindow = qobject_cast<QQuickWindow*>(made);
        if (!m_popoverWindow) {
            qCWarning(appLog) << "the popover did not load:" << component.errorString();
            delete made;
            return;
        }
        m_popover->registerWindow(m_popoverWindow);
        // A popover that grows or shrinks while shown is placed again so it stays on screen.
        connect(m_popoverWindow, &QWindow::heightChanged, this, [this] {
            if (m_popoverWindow->isVisible())
                placePopover();
        });
    }
    placePopover();
    m_popoverWindow->show();
    m_popoverWindow->raise();
    m_popoverWindow->requestActivate();
}

void PenlowApp::placePopover() {
    // On Wayland the compositor places windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    // Placement uses every screen's full and available geometry, the tray icon's geometry when
    // there is one, and the cursor position.
    std::vector<PopoverPlacement::Screen> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry()});
    std::optional<QRect> icon;
    if (m_tray)
        icon = m_tray->geometry();
    m_popoverWindow->setPosition(
        PopoverPlacement::place(icon, QCursor::pos(), m_popoverWindow->size(), screens));
}

void PenlowApp::requestQuit(bool canAsk) {
    // The popover closes before the delegate handles the quit.
    if (m_popoverWindow && m_popoverWindow->isVisible())
        m_popover->dismiss();
    m_delegate->requestQuit(canAsk);
}

} // namespace penlow
