#pragma once

#include "async/clock.h"
#include "async/task_handle.h"
#include "helpers/helper_installer.h"
#include "subscriptions/ai_subs_presentation.h"
#include "subscriptions/ai_subs_snapshot.h"
#include "subscriptions/ai_subs_snapshot_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace penlow {

class AccountsModel;
class AISubsAlertsStore;
class AISubsClient;
class HelpersModel;
class NotificationCenter;

/// Where the model looks for the ai-subs and claude-accounts tools, each
/// time it looks, and how often their clients may read usage.
struct SubscriptionsTools {
    /// Holds the override variables AI_SUBS_BIN and CLAUDE_ACCOUNTS_BIN and
    /// the data folder the install folder is under.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString home = HelperInstaller::homeDirectory();
    Duration usageInterval = std::chrono::seconds(60);
};

/// The application's reading of the member's AI-subscription seats: loads the
/// saved one, refreshes it every 300 s and on demand (never twice within
/// 60 s), from ai-subs or else from claude-accounts' rows, saves it, posts new
/// alert lines as desktop notifications, and switches the live Claude
/// account. One per application, on the main thread.
class SubscriptionsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList errors READ errors NOTIFY errorsChanged)
    /// `errors` made fit to show with the seats of the current reading.
    Q_PROPERTY(QStringList displayErrors READ displayErrors NOTIFY displayErrorsChanged)
    Q_PROPERTY(bool isFetching READ isFetching NOTIFY isFetchingChanged)
    /// Null while no caption is shown.
    Q_PROPERTY(QString refreshCaption READ refreshCaptionText NOTIFY refreshCaptionChanged)
    /// Null while no caption is shown.
    Q_PROPERTY(QString failureCaption READ failureCaptionText NOTIFY failureCaptionChanged)
    Q_PROPERTY(
        bool showingFailedRefresh READ showingFailedRefresh NOTIFY showingFailedRefreshChanged)
    Q_PROPERTY(NotificationStatus notificationAuthorization READ notificationAuthorization NOTIFY
                   notificationAuthorizationChanged)
    /// Empty while no switch runs.
    Q_PROPERTY(QString switchingName READ switchingNameText NOTIFY switchingNameChanged)
    /// The ai-subs tool was found.
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY isInstalledChanged)
    /// The claude-accounts tool was found (the switcher and the fallback).
    Q_PROPERTY(bool hasAccountsClient READ hasAccountsClient NOTIFY hasAccountsClientChanged)
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QString menuSymbol READ menuSymbol NOTIFY snapshotChanged)
    /// Invalid when the reading has no fetch time.
    Q_PROPERTY(QDateTime lastFetch READ lastFetchTime NOTIFY snapshotChanged)
    Q_PROPERTY(penlow::AccountsModel* accounts READ accounts CONSTANT)
    Q_MOC_INCLUDE("subscriptions/accounts_model.h")

public:
    /// What the model last learnt of desktop notifications; `notDetermined`
    /// until a refresh or an alert has asked.
    enum class NotificationStatus { notDetermined, denied, authorized };
    Q_ENUM(NotificationStatus)

    /// Stands in for desktop notifications: gets each alert's body.
    using Notifier = std::function<QCoro::Task<void>(QString body)>;

    static constexpr Duration throttle = std::chrono::seconds(60);
    static constexpr Duration timerInterval = std::chrono::seconds(300);
    static constexpr Duration captionDuration = std::chrono::milliseconds(1500);
    static constexpr Duration fadeDuration = std::chrono::seconds(2);

    /// Resolves both tools at once. With `startingServices`, starts the
    /// 300 s timer and one refresh. `clock` and `alertsStore` must outlive
    /// the model's calls; `center` is the application's; with `helpers`, the
    /// tools are looked for again after each install, and no refresh runs
    /// until the helpers' first installation has ended (one follows it).
    SubscriptionsModel(SubscriptionsTools tools, std::shared_ptr<AISubsAlertsStore> alertsStore,
                       bool startingServices, AISubsSnapshotStore snapshotStore, Clock& clock,
                       Notifier notifier, NotificationCenter& center,
                       HelpersModel* helpers = nullptr, QObject* parent = nullptr);
    ~SubscriptionsModel() override;

    /// The application's file: `Corvane/last-subs.json` in the user's data
    /// folder.
    static AISubsSnapshotStore defaultSnapshotStore(const SubscriptionsTools& tools);

    const std::optional<AISubsSnapshot>& snapshot() const { return m_snapshot; }
    /// The clock the model reads and waits on; the views age their texts by it.
    Clock& clock() const { return m_clock; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }
    const QStringList& errors() const { return m_errors; }
    QStringList displayErrors() const;
    bool isFetching() const { return m_isFetching; }
    const std::optional<QString>& refreshCaption() const { return m_refreshCaption; }
    QString refreshCaptionText() const { return m_refreshCaption.value_or(QString()); }
    const std::optional<QString>& failureCaption() const { return m_failureCaption; }
    QString failureCaptionText() const { return m_failureCaption.value_or(QString()); }
    bool showingFailedRefresh() const { return m_showingFailedRefresh; }
    NotificationStatus notificationAuthorization() const { return m_notificationAuthorization; }
    const std::optional<QString>& switchingName() const { return m_switchingName; }
    QString switchingNameText() const { return m_switchingName.value_or(QString()); }
    bool isInstalled() const { return m_client != nullptr; }
    bool hasAccountsClient() const;
    AccountsModel* accounts() const { return m_accounts; }
    /// The reading's fetch time, when it has one that parses.
    std::optional<QDateTime> lastFetch() const;
    QDateTime lastFetchTime() const { return lastFetch().value_or(QDateTime()); }
    /// "c.circle.fill" when a seat of the reading needs attention, else
    /// "c.circle".
    QString menuSymbol() const;

    /// Reads the tools unless a refresh ran within the last 60 s, one runs,
    /// or a switch runs. Never throws.
    QCoro::Task<void> refresh(bool fresh);
    /// Switches the live Claude account, then reads again as soon as the
    /// throttle lets it. Does nothing while a refresh or a switch runs.
    /// Never throws.
    QCoro::Task<void> use(QString name);
    /// Asks the notification centre and publishes the answer.
    QCoro::Task<void> updateNotificationAuthorization();

    /// Starts `refresh` and returns at once.
    Q_INVOKABLE void startRefresh(bool fresh);
    /// Starts `use` and returns at once.
    Q_INVOKABLE void startUse(const QString& name);

public Q_SLOTS:
    /// Looks for both tools again: a tool at the same place keeps its client
    /// (and its pacing), a new place gets a new client. When the last refresh
    /// found no tool and one is found now, reads at once.
    void rebindHelpers();

Q_SIGNALS:
    void snapshotChanged();
    void errorsChanged();
    void displayErrorsChanged();
    void isFetchingChanged();
    void refreshCaptionChanged();
    void failureCaptionChanged();
    void showingFailedRefreshChanged();
    void notificationAuthorizationChanged();
    void switchingNameChanged();
    void isInstalledChanged();
    void hasAccountsClientChanged();

private:
    QCoro::Task<void> deliverAlerts(AISubsSnapshot reading);
    static QCoro::Task<void> deliver(QPointer<SubscriptionsModel> model,
                                     std::vector<AISubsPresentation::Notification> notifications,
                                     QString line);
    QCoro::Task<void> notify(AISubsPresentation::Notification notification);
    void showRefreshCaption();
    void failedRefresh(const std::exception_ptr& error);
    /// Continuous time since the last attempt, when there was one.
    std::optional<Duration> sinceLastAttempt() const;
    void startTimer();
    /// An installation of `helpers` has run to its end, well or not.
    static bool installationEnded(const HelpersModel& helpers);
    /// Starts one refresh as soon as `helpers` ends its installation.
    void refreshAfterInstallation(HelpersModel& helpers);

    void setSnapshot(std::optional<AISubsSnapshot> snapshot);
    void setErrors(QStringList errors);
    void appendError(const QString& line);
    void setIsFetching(bool fetching);
    void setRefreshCaption(std::optional<QString> caption);
    void setFailureCaption(std::optional<QString> caption);
    void setShowingFailedRefresh(bool showing);
    void setNotificationAuthorization(NotificationStatus status);
    void setSwitchingName(std::optional<QString> name);

    SubscriptionsTools m_tools;
    std::shared_ptr<AISubsAlertsStore> m_alertsStore;
    bool m_startingServices;
    AISubsSnapshotStore m_snapshotStore;
    Clock& m_clock;
    Notifier m_notifier;
    QPointer<NotificationCenter> m_center;
    AccountsModel* m_accounts;

    std::shared_ptr<AISubsClient> m_client;
    std::optional<QString> m_clientPath;
    std::optional<QString> m_accountsPath;

    std::optional<AISubsSnapshot> m_snapshot;
    QStringList m_errors;
    bool m_isFetching = false;
    /// The first read waits for the launch's installation of the tools.
    bool m_awaitingInstallation = false;
    std::optional<QString> m_refreshCaption;
    std::optional<QString> m_failureCaption;
    bool m_showingFailedRefresh = false;
    NotificationStatus m_notificationAuthorization = NotificationStatus::notDetermined;
    std::optional<QString> m_switchingName;
    /// On the continuous clock, so a wall clock set back cannot hold
    /// refreshes off.
    std::optional<Duration> m_lastAttempt;
    bool m_lastAttemptFoundNoTool = false;

    std::optional<TaskHandle<void>> m_captionTask;
    std::optional<TaskHandle<void>> m_fadeTask;
    std::optional<TaskHandle<void>> m_timerTask;
    /// Cancelled when the model goes: ends the switch wait.
    CancellationSource m_lifetime;
};

} // namespace penlow
