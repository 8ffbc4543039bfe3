#pragma once

#include "async/task_handle.h"
#include "subscriptions/ai_subs_status.h"

#include "app/subscriptions/seat_cards_model.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace penlow {

class SubscriptionsModel;
class Workspace;

/// Everything the dashboard window shows, as values for QML: the dashboard
/// content rebuilt on every change of the model and every 60 s of its clock
/// (so "Updated …" ages while the window stays open), with the state of the
/// buttons and what they do. Cards, rows and days are lists of maps; the
/// cards reach the view through `seatCards`, which changes only the cards
/// that change (a selection changes two at most).
class SubscriptionsDashboardPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SubscriptionsViews")
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    /// The summary's colour role (see SubscriptionViewRules::tintName).
    Q_PROPERTY(QString summaryTint READ summaryTint NOTIFY changed)
    Q_PROPERTY(QString updated READ updated NOTIFY changed)
    Q_PROPERTY(QString fetched READ fetched NOTIFY changed)
    Q_PROPERTY(penlow::SeatCardsModel* seatCards READ seatCards CONSTANT)
    Q_PROPERTY(QVariantList attention READ attention NOTIFY changed)
    Q_PROPERTY(QVariantList days READ days NOTIFY changed)
    Q_PROPERTY(QVariantList spendOrder READ spendOrder NOTIFY changed)
    Q_PROPERTY(QVariantList useNow READ useNow NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString refreshLabel READ refreshLabel NOTIFY changed)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
    Q_PROPERTY(QString notInstalled READ notInstalled NOTIFY changed)
    /// The refresh caption, else the failure caption, else empty.
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QStringList errors READ errors NOTIFY changed)
    Q_PROPERTY(bool notificationsOff READ notificationsOff NOTIFY changed)
    Q_PROPERTY(bool canEnableNotifications READ canEnableNotifications CONSTANT)
    Q_PROPERTY(bool desaturated READ desaturated NOTIFY changed)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString selectedSeatID READ selectedSeatID NOTIFY selectedSeatIDChanged)
    /// Why "Edit roles…" opened nothing; empty otherwise.
    Q_PROPERTY(QString rolesMessage READ rolesMessage NOTIFY rolesMessageChanged)

public:
    /// `model` and `workspace` must outlive the source; `home` holds
    /// `.ai-subs/roles.toml`.
    SubscriptionsDashboardPresenter(SubscriptionsModel& model, const Workspace& workspace,
                                    QString home, QLocale locale, QTimeZone zone,
                                    QObject* parent = nullptr);
    ~SubscriptionsDashboardPresenter() override;

    QString summary() const { return m_summary; }
    QString summaryTint() const;
    QString updated() const { return m_updated; }
    QString fetched() const { return m_fetched; }
    /// The rows of `seatCards`.
    QVariantList cards() const { return m_cards; }
    SeatCardsModel* seatCards() const { return m_seatCards; }
    QVariantList attention() const { return m_attention; }
    QVariantList days() const { return m_days; }
    QVariantList spendOrder() const { return m_spendOrder; }
    QVariantList useNow() const { return m_useNow; }
    QString emptyText() const;
    QString refreshLabel() const;
    bool canRefresh() const;
    QString notInstalled() const;
    QString caption() const;
    QStringList errors() const;
    bool notificationsOff() const;
    bool canEnableNotifications() const;
    bool desaturated() const;
    QString footer() const;
    QString selectedSeatID() const { return m_selected.value_or(QString()); }
    QString rolesMessage() const { return m_rolesMessage; }

    /// The cards column's width for the dashboard's outer width, and its
    /// number of columns.
    Q_INVOKABLE static double cardsColumnWidth(double outerWidth);
    Q_INVOKABLE static int cardColumns(double cardsColumnWidth);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void switchTo(const QString& account);
    /// Marks the seat selected (a "Use now" pill); the view scrolls to it.
    Q_INVOKABLE void select(const QString& seatID);
    /// Opens a card's page; only http and https addresses reach the desktop.
    Q_INVOKABLE void openPage(const QString& url);
    Q_INVOKABLE void editRoles();
    Q_INVOKABLE void enableNotifications();

Q_SIGNALS:
    void changed();
    void selectedSeatIDChanged();
    void rolesMessageChanged();

private:
    void rebuild();
    /// Marks the selected card and hands the cards to `seatCards`.
    void publishCards();

    SubscriptionsModel& m_model;
    const Workspace& m_workspace;
    QString m_home;
    QLocale m_locale;
    QTimeZone m_zone;
    std::optional<QString> m_selected;
    QString m_rolesMessage;

    QString m_summary;
    AISubsTint m_summaryTint = AISubsTint::secondary;
    QString m_updated;
    QString m_fetched;
    QVariantList m_cards;
    SeatCardsModel* m_seatCards;
    QVariantList m_attention;
    QVariantList m_days;
    QVariantList m_spendOrder;
    QVariantList m_useNow;
    std::optional<TaskHandle<void>> m_ticks;
};

} // namespace penlow
