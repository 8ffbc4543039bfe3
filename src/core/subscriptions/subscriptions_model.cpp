/*
 * Drives the subscription view. It reads usage through whichever helper tool is installed, keeps
 * the last good reading in memory and on disk, and publishes fetching, error, caption and
 * authorization state through change signals. Every read goes through refresh, which is throttled,
 * skipped while another read or an account switch is running, and dropped while an installation is
 * pending; the timer task, install completion and account switches all start reads. A successful
 * read replaces and saves the snapshot, and a reading from the usage client also hands its alert
 * keys to the alerts store, whose callback reaches deliver and notify. A failed read keeps the old
 * snapshot and shows a caption whose failed-refresh flag fades after fadeDuration.
 */
#include "subscriptions/subscriptions_model.h"

#include "base/error.h"
#include "base/log.h"
#include "base/shortened_time.h"
#include "helpers/claude_accounts_cli.h"
#include "helpers/claude_accounts_client.h"
#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"
#include "platform/notification_center.h"
#include "subscriptions/accounts_model.h"
#include "subscriptions/ai_subs_alerts_store.h"
#include "subscriptions/ai_subs_client.h"

#include <QLocale>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace penlow {

PENLOW_LOGGING_CATEGORY(subscriptionsLog, "subscriptions")

namespace {

const QString noUsableReading = QStringLiteral("No subscription usage was available.");
const QString notificationsOff = QStringLiteral("Subscription notifications are off.");
const QString saveFailedPrefix = QStringLiteral("Could not save the last subscription reading: ");

} // namespace

// Helpers are resolved before any read starts, so the first refresh finds the clients. The timer
// and the reads start only when startingServices is set, and they wait for any install still in
// progress.
SubscriptionsModel::SubscriptionsModel(SubscriptionsTools tools,
                                       std::shared_ptr<AISubsAlertsStore> alertsStore,
                                       bool startingServices, AISubsSnapshotStore snapshotStore,
                                       Clock& clock, Notifier notifier, NotificationCenter& center,
                                       HelpersModel* helpers, QObject* parent)
    : QObject(parent)
    , m_tools(std::move(tools))
    , m_alertsStore(std::move(alertsStore))
    , m_startingServices(startingServices)
    , m_snapshotStore(std::move(snapshotStore))
    , m_clock(clock)
    , m_notifier(std::move(notifier))
    , m_center(&center)
    , m_accounts(new AccountsModel(nullptr, this)) {
    connect(m_accounts, &AccountsModel::hasClientChanged, this,
            &SubscriptionsModel::hasAccountsClientChanged);
    rebindHelpers();
    // The saved reading is shown until the first read answers; load gives nothing when the file is
    // missing or unusable.
    m_snapshot = m_snapshotStore.load();
    if (helpers)
        connect(helpers, &HelpersModel::installed, this, &SubscriptionsModel::rebindHelpers);
    if (m_startingServices) {
        startTimer();
        if (helpers && !installationEnded(*helpers))
            refreshAfterInstallation(*helpers);
        else
            startRefresh(false);
    }
}

// Installation counts as ended when nothing is busy and it has succeeded, found Python missing, or
// recorded an error.
bool SubscriptionsModel::installationEnded(const HelpersModel& helpers) {
    return !helpers.busy() &&
           (helpers.ready() || helpers.pythonMissing() || !helpers.error().isNull());
}

void SubscriptionsModel::refreshAfterInstallation(HelpersModel& helpers) {
    // On a first start the tools are not there until the launch has installed
    // them: a read before (the model's own, or a window's as it shows) could
    // only fail.
    m_awaitingInstallation = true;
    // The connection is shared so the lambda can disconnect itself on the first busyChanged that
    // ends installation; later changes are then ignored.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&helpers, &HelpersModel::busyChanged, this, [this, &helpers, connection] {
        if (!installationEnded(helpers))
            return;
        disconnect(*connection);
        m_awaitingInstallation = false;
        startRefresh(false);
    });
}

// Cancels the lifetime token that the wait in use sleeps on, then each timer, caption and fade
// task that is running.
SubscriptionsModel::~SubscriptionsModel() {
    m_lifetime.cancel();
    for (auto* task : {&m_captionTask, &m_fadeTask, &m_timerTask})
        if (*task)
            (*task)->cancel();
}

AISubsSnapshotStore SubscriptionsModel::defaultSnapshotStore(const SubscriptionsTools& tools) {
    return AISubsSnapshotStore(
        HelperInstaller::applicationSupportDirectory(tools.home, tools.environment));
}

QStringList SubscriptionsModel::displayErrors() const {
    static const std::vector<AISubsSnapshot::Seat> noSeats;
    // Without a snapshot, the error lines are humanized against an empty seat list.
    const auto& seats = m_snapshot ? m_snapshot->seats : noSeats;
    QStringList lines;
    for (const QString& line : m_errors)
        lines.append(AISubsPresentation::human(line, seats));
    return lines;
}

bool SubscriptionsModel::hasAccountsClient() const {
    return m_accounts->hasClient();
}

std::optional<QDateTime> SubscriptionsModel::lastFetch() const {
    if (!m_snapshot)
        return std::nullopt;
    return AISubsSnapshot::date(m_snapshot->fetchedAt);
}

QString SubscriptionsModel::menuSymbol() const {
    const bool attention =
        m_snapshot &&
        std::any_of(m_snapshot->seats.begin(), m_snapshot->seats.end(),
                    [](const auto& seat) { return needsAttention(seat.displayStatus()); });
    // The filled symbol marks the model when any seat's display status needs attention.
    return attention ? QStringLiteral("c.circle.fill") : QStringLiteral("c.circle");
}

// Measured on the continuous clock, so a change to the wall clock does not shorten or stretch the
// throttle.
std::optional<Duration> SubscriptionsModel::sinceLastAttempt() const {
    if (!m_lastAttempt)
        return std::nullopt;
    return m_clock.continuous() - *m_lastAttempt;
}

void SubscriptionsModel::startRefresh(bool fresh) {
    // Both wrappers ignore the cancellation token; refresh and use guard themselves with a
    // QPointer instead.
    TaskHandle<void>([this, fresh](CancellationToken) { return refresh(fresh); });
}

void SubscriptionsModel::startUse(const QString& name) {
    TaskHandle<void>([this, name](CancellationToken) { return use(name); });
}

void SubscriptionsModel::startTimer() {
    const QPointer<SubscriptionsModel> self(this);
    Clock* clock = &m_clock;
    // The task captures a QPointer and the clock rather than this, so a tick that comes after the
    // model is gone ends the loop.
    m_timerTask.emplace([self, clock](CancellationToken token) -> QCoro::Task<void> {
        // Ticks are absolute and one timerInterval apart, so the time a refresh takes does not
        // drift the schedule. For example, with a 60 s interval, waking 150 s past a tick advances
        // it three times, to the next tick still ahead.
        Duration tick = clock->continuous() + timerInterval;
        for (;;) {
            try {
                co_await clock->sleep(tick - clock->continuous(), token);
            } catch (const CancellationError&) {
                co_return;
            }
            if (!self)
                co_return;
            self->startRefresh(false);
            // Ticks missed while the machine slept are skipped, not replayed.
            while (tick <= clock->continuous())
                tick += timerInterval;
        }
    });
}

// Runs at construction and after each install. A client is rebuilt only when its resolved binary
// path changes, so an unchanged install keeps the clients that are running.
void SubscriptionsModel::rebindHelpers() {
    const auto aiSubs = AISubsCLI::resolveBinary(m_tools.environment, m_tools.home);
    if (aiSubs != m_clientPath) {
        // isInstalled is compared before and after, so the signal fires only on a real change.
        const bool was = isInstalled();
        m_clientPath = aiSubs;
        // An absent binary clears the client, and refresh then falls back to the accounts client
        // or fails.
        m_client = aiSubs ? std::make_shared<AISubsClient>(AISubsCLI::runner(*aiSubs, m_clock),
                                                           m_tools.usageInterval, m_clock)
                          : nullptr;
        if (was != isInstalled())
            Q_EMIT isInstalledChanged();
    }
    const auto claudeAccounts = ClaudeAccountsCLI::resolveBinary(m_tools.environment, m_tools.home);
    if (claudeAccounts != m_accountsPath) {
        m_accountsPath = claudeAccounts;
        m_accounts->setClient(claudeAccounts
                                  ? std::make_shared<ClaudeAccountsClient>(
                                        ClaudeAccountsCLI::runner(*claudeAccounts, m_clock),
                                        m_tools.usageInterval, m_clock)
                                  : nullptr);
    }
    // A first launch resolves before the tools are installed: once they are,
    // the failed attempt must not hold the first reading off for a minute.
    if (m_lastAttemptFoundNoTool && (m_client || m_accounts->hasClient())) {
        m_lastAttemptFoundNoTool = false;
        m_lastAttempt.reset();
        startRefresh(false);
    }
}

QCoro::Task<void> SubscriptionsModel::updateNotificationAuthorization() {
    const QPointer<SubscriptionsModel> self(this);
    const QPointer<NotificationCenter> center = m_center;
    // Without a notification center, the status is set to denied without asking.
    if (!center) {
        setNotificationAuthorization(NotificationStatus::denied);
        co_return;
    }
    const NotificationAuthorization status = co_await center->authorization();
    if (!self)
        co_return;
    setNotificationAuthorization(status == NotificationAuthorization::authorized
                                     ? NotificationStatus::authorized
                                     : NotificationStatus::denied);
}

QCoro::Task<void> SubscriptionsModel::refresh(bool fresh) {
    // A read while installation is pending would fail, so it is dropped; the install handler
    // starts a read once installation ends.
    if (m_awaitingInstallation)
        co_return;
    const QPointer<SubscriptionsModel> self(this);
    Clock& clock = m_clock;
    if (m_startingServices) {
        co_await updateNotificationAuthorization();
        if (!self)
            co_return;
    }
    // Within the throttle of the last attempt nothing is read, and a read the user asked for shows
    // an "Updated n s ago" caption instead.
    if (const auto since = sinceLastAttempt(); since && *since < throttle) {
        if (fresh)
            showRefreshCaption();
        co_return;
    }
    // Checked after the await above, so a read or switch that began in the meantime still blocks
    // this one.
    if (m_isFetching || m_switchingName)
        co_return;

    // The attempt time is recorded before the read, so a failed read also counts toward the
    // throttle.
    m_lastAttempt = clock.continuous();
    setIsFetching(true);
    setErrors({});

    // Held for the whole read: a rebind meanwhile must not free the client
    // this read runs on.
    const std::shared_ptr<AISubsClient> client = m_client;
    const std::shared_ptr<ClaudeAccountsClient> accounts = m_accounts->client();
    // Remembered so that rebindHelpers can restart a read as soon as a tool appears.
    m_lastAttemptFoundNoTool = !client && !accounts;
    std::optional<AISubsSnapshot> reading;
    std::exception_ptr error;
    try {
        // The usage client is preferred. The accounts client alone gives a fallback reading built
        // from its rows and the current time.
        if (client) {
            reading = co_await client->status(fresh);
        } else if (accounts) {
            const QList<ClaudeAccount> rows = co_await accounts->status();
            reading = AISubsSnapshot::fallback(rows, clock.now());
        } else {
            throw PenlowError(ClaudeAccountsCLI::notInstalled());
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // A read that returns but has nothing usable is treated as a failure, which keeps the previous
    // snapshot.
    if (!error && !reading->hasUsableReading())
        error = std::make_exception_ptr(PenlowError(noUsableReading));
    if (error) {
        failedRefresh(error);
        setIsFetching(false);
        co_return;
    }

    // Success clears the failure caption, the failed-refresh flag and any pending fade.
    setSnapshot(reading);
    setFailureCaption(std::nullopt);
    setShowingFailedRefresh(false);
    if (m_fadeTask) {
        m_fadeTask->cancel();
        m_fadeTask.reset();
    }
    try {
        // A failed save is logged and added as an extra error line, but the new snapshot stays.
        m_snapshotStore.save(*reading);
    } catch (...) {
        const QString reason = describe(std::current_exception());
        qCWarning(subscriptionsLog, "reading not saved: %s", qUtf8Printable(reason));
        appendError(saveFailedPrefix + reason);
    }

    // Alerts come with ai-subs readings only; rows of claude-accounts carry none.
    if (client) {
        co_await deliverAlerts(std::move(*reading));
        if (!self)
            co_return;
    }
    // isFetching stays set until alerts are delivered, so no new read overlaps their delivery.
    setIsFetching(false);
}

QCoro::Task<void> SubscriptionsModel::deliverAlerts(AISubsSnapshot reading) {
    const QPointer<SubscriptionsModel> self(this);
    // Notifications are derived from the reading using the system locale and time zone.
    const AISubsPresentation presentation(reading, m_clock.now(), QLocale(),
                                          QTimeZone::systemTimeZone());
    std::vector<AISubsPresentation::Notification> notifications = presentation.notifications;
    QStringList keys;
    for (const auto& notification : notifications)
        keys.append(notification.key);

    const std::shared_ptr<AISubsAlertsStore> store = m_alertsStore;
    // Made before the await: GCC 12 destroys the captures of a lambda built
    // inside a co_await expression twice.
    AISubsAlertsStore::Notifier delivery = [self, notifications](QString line) {
        return deliver(self, notifications, std::move(line));
    };
    std::exception_ptr error;
    try {
        // Every notification key is handed to the store along with delivery, which maps a line
        // back to its notification by key.
        co_await store->notifyNew(keys, std::move(delivery));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !error)
        co_return;
    // An error line is added only when notifications are authorized or a custom notifier is set;
    // otherwise the failure is only logged.
    qCWarning(subscriptionsLog, "alerts not delivered: %s", qUtf8Printable(describe(error)));
    // Notifications the member turned off are not an error worth a line.
    if (m_notificationAuthorization == NotificationStatus::authorized || m_notifier)
        appendError(describe(error));
}

// Static so that it holds no bare this: the model arrives as a QPointer and is checked before use.
QCoro::Task<void>
SubscriptionsModel::deliver(QPointer<SubscriptionsModel> model,
                            std::vector<AISubsPresentation::Notification> notifications,
                            QString line) {
    // A gone model or an unknown line throws, so the store offers the line
    // again next time.
    if (!model)
        throw CancellationError();
    const auto found =
        std::find_if(notifications.begin(), notifications.end(),
                     [&](const auto& notification) { return notification.key == line; });
    if (found == notifications.end())
        throw CancellationError();
    // The line is matched to a notification by exact key.
    co_await model->notify(*found);
}

QCoro::Task<void> SubscriptionsModel::notify(AISubsPresentation::Notification notification) {
    // An injected notifier replaces the notification center entirely and receives only the body.
    if (m_notifier) {
        // Copied so the callable outlives a model that is destroyed during the await.
        const Notifier notifier = m_notifier;
        co_await notifier(notification.body);
        co_return;
    }
    const QPointer<SubscriptionsModel> self(this);
    const QPointer<NotificationCenter> center = m_center;
    if (!center)
        throw PenlowError(notificationsOff);
    // Authorization is asked again for each alert, and the answer is also stored on the model.
    const NotificationAuthorization status = co_await center->authorization();
    if (!self)
        throw CancellationError();
    const bool authorized = status == NotificationAuthorization::authorized;
    setNotificationAuthorization(authorized ? NotificationStatus::authorized
                                            : NotificationStatus::denied);
    if (!authorized)
        throw PenlowError(notificationsOff);
    if (!center)
        throw CancellationError();
    NotificationRequest request;
    // A fresh identifier each time: alerts never replace one another, and
    // the feed's click handling (which only knows "notify-" identifiers)
    // leaves them alone.
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.title = notification.title;
    request.body = notification.body;
    request.sound = true;
    co_await center->add(std::move(request));
}

// The age comes from the last snapshot's fetch time, or else from the last attempt. It is floored
// at zero, so a clock set back never shows a negative age.
void SubscriptionsModel::showRefreshCaption() {
    const QDateTime now = m_clock.now();
    qint64 seconds = 0;
    if (const auto fetched = lastFetch())
        seconds = fetched->msecsTo(now) / 1000;
    else if (const auto since = sinceLastAttempt())
        seconds = static_cast<qint64>(std::trunc(toSeconds(*since)));
    setRefreshCaption(QStringLiteral("Updated ") + QString::number(std::max<qint64>(seconds, 0)) +
                      QStringLiteral(" s ago"));

    // A new caption restarts its timer: the previous clearing task is cancelled so it cannot hide
    // this caption early.
    if (m_captionTask)
        m_captionTask->cancel();
    const QPointer<SubscriptionsModel> self(this);
    Clock* clock = &m_clock;
    m_captionTask.emplace([self, clock](CancellationToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(captionDuration, token);
        } catch (const CancellationError&) {
            co_return;
        }
        if (self)
            self->setRefreshCaption(std::nullopt);
    });
}

// The caption names the time of the last good reading when there is one. The failed-refresh flag
// is set only when a snapshot is shown, and it is cleared after fadeDuration.
void SubscriptionsModel::failedRefresh(const std::exception_ptr& error) {
    qCWarning(subscriptionsLog, "refresh failed: %s", qUtf8Printable(describe(error)));
    setErrors({describe(error)});
    if (const auto fetched = lastFetch())
        setFailureCaption(
            QStringLiteral("Could not refresh; showing ") +
            shortenedTime(fetched->toTimeZone(QTimeZone::systemTimeZone()).time(), QLocale()));
    else
        setFailureCaption(QStringLiteral("Could not refresh; no saved reading yet"));
    setShowingFailedRefresh(m_snapshot.has_value());

    if (m_fadeTask)
        m_fadeTask->cancel();
    const QPointer<SubscriptionsModel> self(this);
    Clock* clock = &m_clock;
    m_fadeTask.emplace([self, clock](CancellationToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(fadeDuration, token);
        } catch (const CancellationError&) {
            co_return;
        }
        if (self)
            self->setShowingFailedRefresh(false);
    });
}

QCoro::Task<void> SubscriptionsModel::use(QString name) {
    const QPointer<SubscriptionsModel> self(this);
    Clock& clock = m_clock;
    // A switch is refused without an accounts client, or while a read or another switch is
    // running.
    if (!m_accounts->hasClient() || m_isFetching || m_switchingName)
        co_return;
    setSwitchingName(name);
    setErrors({});

    std::exception_ptr error;
    try {
        co_await m_accounts->use(name);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (!error) {
        // After a switch, waits out the rest of the throttle so the refresh below is not dropped
        // by it. For example, with a 60 s throttle and 20 s since the last attempt, it waits 40 s;
        // the clamp keeps the wait between zero and the throttle.
        if (const auto since = sinceLastAttempt()) {
            // Continuous time: a wall clock set back must not stretch the wait.
            const Duration wait = std::clamp(throttle - *since, Duration::zero(), throttle);
            // Tied to the model's lifetime token, which the destructor cancels.
            const CancellationToken lifetime = m_lifetime.token();
            try {
                co_await clock.sleep(wait, lifetime);
            } catch (...) {
                error = std::current_exception();
            }
            if (!self)
                co_return;
        }
    }
    // Cleared before refreshing, because refresh skips while a switch name is set.
    setSwitchingName(std::nullopt);
    if (error) {
        setErrors({describe(error)});
        co_return;
    }
    // Passed as fresh, so a read still held off by the throttle shows the refresh caption.
    co_await refresh(true);
}

// Unlike the other setters, this always emits. It also emits displayErrorsChanged, because the
// displayed errors are humanized against the snapshot's seats.
void SubscriptionsModel::setSnapshot(std::optional<AISubsSnapshot> snapshot) {
    m_snapshot = std::move(snapshot);
    Q_EMIT snapshotChanged();
    Q_EMIT displayErrorsChanged();
}

// Each setter emits only on a real change.
void SubscriptionsModel::setErrors(QStringList errors) {
    if (m_errors == errors)
        return;
    m_errors = std::move(errors);
    Q_EMIT errorsChanged();
    Q_EMIT displayErrorsChanged();
}

// Builds a new list so that setErrors sees a change and emits.
void SubscriptionsModel::appendError(const QString& line) {
    QStringList errors = m_errors;
    errors.append(line);
    setErrors(std::move(errors));
}

void SubscriptionsModel::setIsFetching(bool fetching) {
    if (m_isFetching == fetching)
        return;
    m_isFetching = fetching;
    Q_EMIT isFetchingChanged();
}

void SubscriptionsModel::setRefreshCaption(std::optional<QString> caption) {
    if (m_refreshCaption == caption)
        return;
    m_refreshCaption = std::move(caption);
    Q_EMIT refreshCaptionChanged();
}

void SubscriptionsModel::setFailureCaption(std::optional<QString> caption) {
    if (m_failureCaption == caption)
        return;
    m_failureCaption = std::move(caption);
    Q_EMIT failureCaptionChanged();
}

void SubscriptionsModel::setShowingFailedRefresh(bool showing) {
    if (m_showingFailedRefresh == showing)
        return;
    m_showingFailedRefresh = showing;
    Q_EMIT showingFailedRefreshChanged();
}

void SubscriptionsModel::setNotificationAuthorization(NotificationStatus status) {
    if (m_notificationAuthorization == status)
        return;
    m_notificationAuthorization = status;
    Q_EMIT notificationAuthorizationChanged();
}

void SubscriptionsModel::setSwitchingName(std::optional<QString> name) {
    if (m_switchingName == name)
        return;
    m_switchingName = std::move(name);
    Q_EMIT switchingNameChanged();
}

} // namespace penlow
