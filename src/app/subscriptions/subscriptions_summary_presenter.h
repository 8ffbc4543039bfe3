#pragma once

#include "subscriptions/ai_subs_status.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class SubscriptionsModel;

/// The popover's one-line subscriptions entry: the reading's summary and its
/// colour role at the model's clock time.
class SubscriptionsSummaryPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SubscriptionsViews")
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    /// The caption's colour role (see SubscriptionViewRules::tintName).
    Q_PROPERTY(QString tint READ tintName NOTIFY changed)

public:
    SubscriptionsSummaryPresenter(SubscriptionsModel* model, QLocale locale, QTimeZone zone,
                                  QObject* parent = nullptr);

    QString caption() const { return m_caption; }
    AISubsTint tint() const { return m_tint; }
    QString tintName() const;

    /// Reads the summary again at the model's clock time (the popover calls
    /// it when it shows, so a summary of reset times is not left behind).
    Q_INVOKABLE void update();

Q_SIGNALS:
    void changed();

private:
    QPointer<SubscriptionsModel> m_model;
    QLocale m_locale;
    QTimeZone m_zone;
    QString m_caption;
    AISubsTint m_tint = AISubsTint::secondary;
};

} // namespace penlow
