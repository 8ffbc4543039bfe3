/*
 * Keeps the popover's one-line subscriptions caption and its colour role in step with the model's
 * snapshot, read at the model's clock time. Results are cached in `m_caption` and `m_tint`, and
 * `changed` fires only when one of them differs, so QML rebinds only on a real change.
 */
#include "app/subscriptions/subscriptions_summary_presenter.h"

#include "app/subscriptions/subscription_view_rules.h"
#include "subscriptions/ai_subs_presentation.h"
#include "subscriptions/subscriptions_model.h"

namespace penlow {

SubscriptionsSummaryPresenter::SubscriptionsSummaryPresenter(SubscriptionsModel* model,
                                                             QLocale locale, QTimeZone zone,
                                                             QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_locale(std::move(locale))
    , m_zone(std::move(zone)) {
    // A null model is allowed: nothing is connected, and the presenter keeps its fallback values.
    if (model)
        connect(model, &SubscriptionsModel::snapshotChanged, this,
                &SubscriptionsSummaryPresenter::update);
    // The first read runs here, so the properties already hold a reading before any snapshot
    // change arrives.
    update();
}

void SubscriptionsSummaryPresenter::update() {
    QString caption;
    AISubsTint tint = AISubsTint::secondary;
    // `m_model` is a QPointer, so a destroyed model reads as null; the presenter then falls back
    // to an empty caption and the secondary tint.
    if (m_model && m_model->snapshot()) {
        const AISubsPresentation presentation(*m_model->snapshot(), m_model->clock().now(),
                                              m_locale, m_zone);
        caption = presentation.summary;
        tint = presentation.summaryTint;
    }
    // Re-reading the same result emits nothing.
    if (caption == m_caption && tint == m_tint)
        return;
    m_caption = caption;
    m_tint = tint;
    Q_EMIT changed();
}

QString SubscriptionsSummaryPresenter::tintName() const {
    return SubscriptionViewRules::tintName(m_tint);
}

} // namespace penlow
