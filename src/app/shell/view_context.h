#pragma once

#include "app/model/app_model.h"
#include "app/shell/window_registry.h"
#include "notify/notify_feed_model.h"
#include "platform/workspace.h"
#include "subscriptions/subscriptions_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class HelpersModel;
class PopoverController;

/// What every view of the application reads: the models and the windows.
/// Handed to each window as its `context`; the popover's content gets it too.
class ViewContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the view context")
    Q_PROPERTY(penlow::AppModel* model READ model CONSTANT)
    Q_PROPERTY(penlow::SubscriptionsModel* subscriptions READ subscriptions CONSTANT)
    Q_PROPERTY(penlow::NotifyFeedModel* feed READ feed CONSTANT)
    Q_PROPERTY(penlow::WindowRegistry* windows READ windows CONSTANT)
    Q_MOC_INCLUDE("app/shell/popover_controller.h")

public:
    /// The model and the workspace must outlive the context; the others may
    /// be none (a test of one view).
    ViewContext(AppModel* model, SubscriptionsModel* subscriptions, NotifyFeedModel* feed,
                WindowRegistry* windows, const Workspace& workspace,
                HelpersModel* helpers = nullptr, QObject* parent = nullptr)
        : QObject(parent)
        , m_model(model)
        , m_subscriptions(subscriptions)
        , m_feed(feed)
        , m_windows(windows)
        , m_workspace(workspace)
        , m_helpers(helpers) {}

    /// The organisation the sections show: the model's host when it makes
    /// one, else the organisation store's current one.
    Org currentOrg() const;

    /// The one way a view opens a window: closes the popover (when given),
    /// prepares the sign-in window for "login" (the current address) and
    /// "add-organisation" (an empty one), opens the window and brings it
    /// forward.
    Q_INVOKABLE void openWorkspace(const QString& id, penlow::PopoverController* popover);
    /// Asks the application to quit; the application decides (a call asks).
    Q_INVOKABLE void requestQuit();
    /// Each starts its refreshes as separate tasks and returns at once.
    /// When the popover shows: organisations, open calls, subscriptions and
    /// infrastructure (neither fresh nor forced).
    Q_INVOKABLE void refreshOnShow();
    /// When a window of the application becomes key: open calls,
    /// subscriptions and infrastructure.
    Q_INVOKABLE void refreshOnKeyWindow();
    /// "Refresh everything": open calls, a fresh reading, a forced
    /// infrastructure refresh, then the organisations.
    Q_INVOKABLE void refreshEverything();

    AppModel* model() const { return m_model; }
    SubscriptionsModel* subscriptions() const { return m_subscriptions; }
    NotifyFeedModel* feed() const { return m_feed; }
    WindowRegistry* windows() const { return m_windows; }
    /// The application ends: what a view started that would outlive the
    /// process (a conductor setup's helper and its credential files) ends
    /// now, before anything is torn down. Called once, after the event loop,
    /// however it was ended.
    void end() { Q_EMIT ending(); }

    /// Opens the pages the views link to.
    const Workspace& workspace() const { return m_workspace; }
    /// Where the helper tools' installation stands.
    HelpersModel* helpers() const { return m_helpers; }

Q_SIGNALS:
    void quitRequested();
    /// See `end()`: no event loop runs any more, so a receiver finishes its
    /// work before it returns.
    void ending();

private:
    void refreshOpenCalls();
    void refreshSubscriptions(bool fresh);
    void refreshInfra(bool force);
    void refreshOrgs();

    AppModel* m_model;
    SubscriptionsModel* m_subscriptions;
    NotifyFeedModel* m_feed;
    WindowRegistry* m_windows;
    const Workspace& m_workspace;
    HelpersModel* m_helpers;
};

} // namespace penlow
