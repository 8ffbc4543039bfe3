#pragma once

#include "app_model.h"
#include "notify/notify_feed_model.h"
#include "subscriptions/subscriptions_model.h"
#include "window_registry.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class PenlowApplicationDelegate;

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

public:
    ViewContext(AppModel* model, SubscriptionsModel* subscriptions, NotifyFeedModel* feed,
                WindowRegistry* windows, QObject* parent = nullptr)
        : QObject(parent)
        , m_model(model)
        , m_subscriptions(subscriptions)
        , m_feed(feed)
        , m_windows(windows) {}

    AppModel* model() const { return m_model; }
    SubscriptionsModel* subscriptions() const { return m_subscriptions; }
    NotifyFeedModel* feed() const { return m_feed; }
    WindowRegistry* windows() const { return m_windows; }

private:
    AppModel* m_model;
    SubscriptionsModel* m_subscriptions;
    NotifyFeedModel* m_feed;
    WindowRegistry* m_windows;
};

} // namespace penlow
