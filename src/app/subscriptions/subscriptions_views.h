#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class SubscriptionsDashboardPresenter;
class SubscriptionsSummaryPresenter;
class SubscriptionWindowFrame;
class ViewContext;

/// Makes the presenters of the subscriptions views on the application's
/// model, in the current locale and time zone.
class SubscriptionsViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("app/subscriptions/subscriptions_dashboard_presenter.h")
    Q_MOC_INCLUDE("app/subscriptions/subscriptions_summary_presenter.h")
    Q_MOC_INCLUDE("app/subscriptions/subscription_window_frame.h")
    Q_MOC_INCLUDE("app/shell/view_context.h")

public:
    explicit SubscriptionsViews(QObject* parent = nullptr);

    /// The popover's summary row, owned by `owner`.
    Q_INVOKABLE penlow::SubscriptionsSummaryPresenter* summary(penlow::ViewContext* context,
                                                               QObject* owner);
    /// The dashboard's content, owned by `owner`; none without a model.
    Q_INVOKABLE penlow::SubscriptionsDashboardPresenter* dashboard(penlow::ViewContext* context,
                                                                   QObject* owner);
    /// The window's frame keeper, owned by `owner`; none without settings.
    Q_INVOKABLE penlow::SubscriptionWindowFrame* frame(penlow::ViewContext* context,
                                                       QObject* owner);
};

} // namespace penlow
