/*
 * Serves as the QML singleton that builds each subscriptions presenter from a view context. Every
 * object it makes is parented to `owner`, so it is freed with the QML item that asked for it. Each
 * one gets the default locale and the system time zone.
 */
#include "app/subscriptions/subscriptions_views.h"

#include "app/model/app_model.h"
#include "app/shell/view_context.h"
#include "app/subscriptions/subscription_window_frame.h"
#include "app/subscriptions/subscriptions_dashboard_presenter.h"
#include "app/subscriptions/subscriptions_summary_presenter.h"
#include "helpers/helper_installer.h"

#include <QLocale>
#include <QTimeZone>

namespace penlow {

SubscriptionsViews::SubscriptionsViews(QObject* parent)
    : QObject(parent) {
}

SubscriptionsSummaryPresenter* SubscriptionsViews::summary(ViewContext* context, QObject* owner) {
    // The summary is made even without a context; with a null model it shows an empty caption in
    // the secondary tint.
    return new SubscriptionsSummaryPresenter(context ? context->subscriptions() : nullptr,
                                             QLocale(), QTimeZone::systemTimeZone(), owner);
}

SubscriptionsDashboardPresenter* SubscriptionsViews::dashboard(ViewContext* context,
                                                               QObject* owner) {
    // The dashboard presenter takes the model by reference, so without a subscriptions model no
    // presenter is made and QML receives null.
    if (!context || !context->subscriptions())
        return nullptr;
    return new SubscriptionsDashboardPresenter(*context->subscriptions(), context->workspace(),
                                               HelperInstaller::homeDirectory(), QLocale(),
                                               QTimeZone::systemTimeZone(), owner);
}

SubscriptionWindowFrame* SubscriptionsViews::frame(ViewContext* context, QObject* owner) {
    // The frame reads the application model's defaults, so it needs that model.
    if (!context || !context->model())
        return nullptr;
    return new SubscriptionWindowFrame(context->model()->defaults(), owner);
}

} // namespace penlow
