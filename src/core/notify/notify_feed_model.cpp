/*
 * Polls the notification feed for the current member session and turns new items into desktop
 * notifications. poll resets state when the session changes, skips when signed out or switched
 * off, and starts runPoll only when no round runs and the monotonic deadline has passed. runPoll
 * reads count and rows through readFeed; with no stored history the rows are only seeded as
 * history, otherwise deliverNew filters them by shown id and watermark and hands each to the
 * notifier. Shown ids and the watermark reach the store on every change; property setters emit
 * only on a real change.
 */
#include "notify/notify_feed_model.h"

#include "base/error.h"
#include "base/log.h"
#include "base/timestamp.h"
#include "notify/desktop_notifications_off.h"
#include "notify/notify_feed_api.h"
#include "notify/notify_feed_store.h"
#include "platform/notification_center.h"
#include "server/error_presentation.h"
#include "server/http_failure.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace penlow {

PENLOW_LOGGING_CATEGORY(notifyLog, "notify")

namespace {

const QString notAllowedLine = QStringLiteral(
    "Your desktop will not show notifications for this copy of Corvane. If it was just "
    "downloaded, install it and open it from your applications menu, then allow notifications "
    "in your notification settings.");
// Said when no notification service answers on the bus, which no setting of
// the desktop mends.
const QString offLine = QStringLiteral(
    "Desktop notifications are off: no notification service is running on this desktop.");
const QString couldNotShowPrefix = QStringLiteral("A notification could not be shown: ");

// A TransportError counts only when its kind is cancelled; every other error, other transport
// failures included, is a real failure.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const TransportError& transport) {
        return transport.kind() == TransportError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

// What an error says of itself, for the log and the member's lines.
QString textOf(const std::exception_ptr& error) {
    const QString text = describe(error);
    // An empty description becomes "unknown error", so log and delivery lines never end in
    // nothing.
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The details line: status, server code and path, with tokens masked.
QString detailOf(const std::exception_ptr& error) {
    return ErrorPresentation::of(error).detailLine();
}

// A feed row's time; the service may leave out the zone, and then means UTC.
std::optional<QDateTime> createdAtOf(const NotifyFeedRow& row) {
    return parseTimestamp(row.createdAt, TimestampZone::utcWhenAbsent);
}

QString watermarkText(const std::optional<QDateTime>& watermark) {
    if (!watermark)
        return QStringLiteral("none");
    // The time is converted to UTC first, which is why the zone is always written as +0000; 09:30
    // at +02:00 prints as 07:30:00 +0000.
    return watermark->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

QByteArray logText(const QString& text) {
    return text.toUtf8();
}

} // namespace

/// Clears the polling flag on every way out of a poll, unless the model is gone.
class NotifyFeedModel::PollingFlag {
public:
    // Set on construction, so a poll that arrives while this round is suspended returns early in
    // poll.
    explicit PollingFlag(NotifyFeedModel* model)
        : m_model(model) {
        m_model->m_isPolling = true;
    }
    // The guarded pointer reads null once the model has been destroyed mid-round, and then nothing
    // is written.
    ~PollingFlag() {
        if (m_model)
            m_model->m_isPolling = false;
    }
    PollingFlag(const PollingFlag&) = delete;
    PollingFlag& operator=(const PollingFlag&) = delete;

private:
    QPointer<NotifyFeedModel> m_model;
};

NotifyFeedModel::NotifyFeedModel(APIFactory api, SessionKey session, Notifier notifier,
                                 std::shared_ptr<NotifyFeedStore> store,
                                 std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_session(std::move(session))
    , m_notifier(std::move(notifier))
    , m_store(std::move(store))
    , m_clock(std::move(clock)) {
    // Read once here; later changes come only through setDesktopNotifications.
    m_desktopNotifications = m_store->desktopNotifications();

    // Of duplicates the latest copy survives; of the rest the newest 500.
    const QStringList stored = m_store->shownIDs();
    QSet<QString> kept;
    QStringList newestFirst;
    // Example: stored [a, b, a, c] is walked as c, a, b, skipping the earlier a, and gives [b, a,
    // c] after the reverse.
    for (auto it = stored.crbegin(); it != stored.crend() && newestFirst.size() < shownIDsLimit;
         ++it) {
        if (!kept.contains(*it)) {
            kept.insert(*it);
            newestFirst.append(*it);
        }
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    m_shownIDs = newestFirst;
    // Written back at once, so the stored list is de-duplicated and capped even before the first
    // poll.
    m_store->setShownIDs(m_shownIDs);

    m_watermark = m_store->shownCreatedAtWatermark();
}

NotifyFeedModel::~NotifyFeedModel() = default;

void NotifyFeedModel::setDesktopNotifications(bool on) {
    // Stored even when unchanged; only the change signal depends on a real change.
    m_store->setDesktopNotifications(on);
    const bool changed = on != m_desktopNotifications;
    m_desktopNotifications = on;
    // A refused sign-in keeps its long pause: flipping the toggle must not
    // turn into a way to hammer the service.
    if (m_humanLine.isNull())
        m_nextPollAt.reset();
    if (changed)
        emit desktopNotificationsChanged();
}

std::optional<Duration> NotifyFeedModel::timeUntilNextPoll() const {
    if (!m_nextPollAt)
        return std::nullopt;
    // Negative once the deadline has passed without a poll since; none when a poll may start at
    // once.
    return *m_nextPollAt - m_clock->uptime();
}

QCoro::Task<void> NotifyFeedModel::poll(CancellationToken token) {
    const std::optional<QString> session = m_session();
    // A new member, or signing out, drops the previous member's count, line, failures and
    // deadline, so the new session polls at once at the normal interval.
    if (session != m_lastSession) {
        m_lastSession = session;
        setUnread(0);
        setHumanLine(QString());
        setConsecutiveFailures(0);
        m_nextPollAt.reset();
        setNextPollInterval(pollInterval);
    }
    if (!session) {
        qCInfo(notifyLog, "poll skipped: not signed in");
        co_return;
    }
    if (!m_desktopNotifications) {
        qCInfo(notifyLog, "poll skipped: desktop notifications off");
        co_return;
    }
    // Spacing runs on the monotonic clock: setting the wall clock back must
    // not hold polling up.
    if (m_isPolling || (m_nextPollAt && m_clock->uptime() < *m_nextPollAt))
        co_return;
    // The session goes by value so the round keeps checking against the member it started for.
    co_await runPoll(*session, std::move(token));
}

QCoro::Task<void> NotifyFeedModel::runPoll(QString session, CancellationToken token) {
    const QPointer<NotifyFeedModel> self(this);
    const PollingFlag polling(this);
    // Set before any await, so even a failed or cancelled round holds off the next one for
    // pollInterval; failed may push it further.
    m_nextPollAt = m_clock->uptime() + seconds(pollInterval);

    const std::optional<FeedReading> reading = co_await readFeed(session, token);
    // No reading means the round failed, was cancelled or no longer belongs to this session;
    // readFeed has already recorded any failure.
    if (!self || !reading)
        co_return;
    qCInfo(notifyLog, "poll: unread=%d rows=%d shown=%d watermark=%s", reading->unread,
           int(reading->rows.size()), int(m_shownIDs.size()),
           logText(watermarkText(m_watermark)).constData());
    // Checked again because the member or the toggle may have changed while the rows were being
    // read.
    if (!stillCurrent(session))
        co_return;

    // A good answer clears the failure state and restores the normal interval.
    setHumanLine(QString());
    setConsecutiveFailures(0);
    setNextPollInterval(pollInterval);
    // No watermark and no shown ids means nothing has been recorded yet, so the current feed is
    // taken as history.
    if (!m_watermark && m_shownIDs.isEmpty()) {
        seedHistory(reading->rows);
        co_return;
    }
    co_await deliverNew(reading->rows, session, token);
}

QCoro::Task<std::optional<NotifyFeedModel::FeedReading>>
NotifyFeedModel::readFeed(QString session, CancellationToken token) {
    const QPointer<NotifyFeedModel> self(this);
    FeedReading reading;
    std::exception_ptr failure;
    bool current = true;
    try {
        // A client is obtained from the factory on every round.
        const std::shared_ptr<NotifyFeedAPI> client = m_api();
        reading.unread = co_await client->count(token);
        // The unread count is published, clamped at zero, before rows are fetched; with no unread
        // items no feed request is made and rows stays empty.
        if (self && stillCurrent(session)) {
            setUnread(std::max(0, reading.unread));
            if (reading.unread > 0)
                reading.rows = co_await client->feed(feedLimit, token);
        } else {
            // A session or toggle change during the count call drops the reading without counting
            // a failure.
            current = false;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current)
        co_return std::nullopt;
    if (failure) {
        // A failure that arrives after the member or toggle changed is dropped rather than charged
        // to the new state.
        if (stillCurrent(session)) {
            qCCritical(notifyLog, "poll failed: %s", logText(detailOf(failure)).constData());
            failed(failure);
        }
        co_return std::nullopt;
    }
    co_return reading;
}

void NotifyFeedModel::seedHistory(const std::vector<NotifyFeedRow>& rows) {
    // What is already in the feed is history, not news.
    std::optional<QDateTime> newest;
    QStringList ids;
    for (const NotifyFeedRow& row : rows) {
        ids.append(row.id);
        const std::optional<QDateTime> date = createdAtOf(row);
        // Rows without a readable date still join the shown ids; they only do not move the
        // watermark.
        if (date && (!newest || *date > *newest))
            newest = date;
    }
    // Keeps the last shownIDsLimit ids in the feed's order.
    if (ids.size() > shownIDsLimit)
        ids = ids.mid(ids.size() - shownIDsLimit);
    m_shownIDs = ids;
    m_store->setShownIDs(m_shownIDs);
    // Example: a newest row dated a day ahead is cut to now plus watermarkTolerance seconds; with
    // no dated row at all the watermark is now.
    setWatermark(newest ? std::min(*newest, watermarkCeiling()) : m_clock->now());
    m_seededQuietly = true;
    qCInfo(notifyLog, "first poll: %d rows seeded as history, watermark=%s", int(rows.size()),
           logText(watermarkText(m_watermark)).constData());
}

QCoro::Task<void> NotifyFeedModel::deliverNew(std::vector<NotifyFeedRow> rows, QString session,
                                              CancellationToken token) {
    const QPointer<NotifyFeedModel> self(this);
    // seen grows with each row shown this round, so an id repeated later in the same answer is not
    // shown twice.
    QSet<QString> seen(m_shownIDs.cbegin(), m_shownIDs.cend());
    std::optional<QDateTime> cutoff;
    // The cutoff lies watermarkTolerance seconds before the watermark, so a new id dated a little
    // earlier than the last shown item still gets through.
    if (m_watermark)
        cutoff = m_watermark->addSecs(-qint64(watermarkTolerance));
    for (const NotifyFeedRow& row : rows) {
        const std::optional<QDateTime> date = newItemDate(row, seen, cutoff);
        if (!date)
            continue;
        // Re-checked before each delivery because the notifier suspends, and the member or toggle
        // may change meanwhile.
        if (!stillCurrent(session) || token.isCancelled())
            co_return;
        const Delivery delivery = co_await deliver(row, *date);
        // unwanted (model gone or a cancellation) ends the round; a refusal only skips this row,
        // leaving its id unrecorded so a later poll can offer it again.
        if (!self || delivery == Delivery::unwanted)
            co_return;
        if (delivery == Delivery::shown)
            seen.insert(row.id);
    }
}

std::optional<QDateTime> NotifyFeedModel::newItemDate(const NotifyFeedRow& row,
                                                      const QSet<QString>& seen,
                                                      const std::optional<QDateTime>& cutoff) {
    // Digest items never become banners.
    if (row.urgencyEffective == QLatin1String("digest") || seen.contains(row.id))
        return std::nullopt;
    const std::optional<QDateTime> date = createdAtOf(row);
    if (!date) {
        qCCritical(notifyLog, "row %s: created_at '%s' did not parse; skipped",
                   logText(row.id).constData(), logText(row.createdAt).constData());
        return std::nullopt;
    }
    // A row dated exactly at the cutoff counts as old.
    if (cutoff && *date <= *cutoff) {
        qCInfo(notifyLog, "row %s: older than the watermark; skipped", logText(row.id).constData());
        return std::nullopt;
    }
    return date;
}

QCoro::Task<NotifyFeedModel::Delivery> NotifyFeedModel::deliver(NotifyFeedRow row,
                                                                QDateTime createdAt) {
    const QPointer<NotifyFeedModel> self(this);
    // Only interrupt items play a sound.
    NotifyDesktopNotification item{row.id, row.title, row.body, row.link,
                                   row.urgencyEffective == QLatin1String("interrupt")};
    qCInfo(notifyLog, "row %s: delivering", logText(row.id).constData());
    std::exception_ptr refused;
    try {
        co_await m_notifier(std::move(item));
    } catch (...) {
        refused = std::current_exception();
    }
    // When the model is gone after the notifier call, nothing more is recorded.
    if (!self)
        co_return Delivery::unwanted;
    if (!refused) {
        qCInfo(notifyLog, "row %s: shown", logText(row.id).constData());
        setDeliveryFailures(0);
        setDeliveryLine(QString());
        recordShown(row.id, createdAt);
        co_return Delivery::shown;
    }
    // A cancellation is no refusal: no delivery failure is counted and no line is shown.
    if (isCancellation(refused))
        co_return Delivery::unwanted;
    setDeliveryFailures(m_deliveryFailures + 1);
    setDeliveryLine(deliveryLine(refused));
    qCCritical(notifyLog, "row %s: the desktop refused the banner: %s", logText(row.id).constData(),
               logText(textOf(refused)).constData());
    co_return Delivery::refused;
}

bool NotifyFeedModel::stillCurrent(const QString& session) const {
    // Both the session and the toggle must still hold, so turning notifications off stops a
    // running round at its next check.
    return m_session() == session && m_desktopNotifications;
}

void NotifyFeedModel::failed(const std::exception_ptr& error) {
    if (isCancellation(error))
        return;
    // Only a 401 sets a member line and the longer signInFailureInterval; any other error clears
    // the line and keeps pollInterval.
    setConsecutiveFailures(m_consecutiveFailures + 1);
    QString line;
    double interval = pollInterval;
    try {
        std::rethrow_exception(error);
    } catch (const HTTPFailure& failure) {
        if (failure.status() == 401) {
            line = failure.humanLine();
            interval = signInFailureInterval;
        }
    } catch (...) {
    }
    setHumanLine(line);
    setNextPollInterval(interval);
    // Replaces the deadline runPoll set, measured from the moment of failure.
    m_nextPollAt = m_clock->uptime() + seconds(interval);
}

void NotifyFeedModel::recordShown(const QString& id, const QDateTime& createdAt) {
    m_shownIDs.append(id);
    // The list is in shown order, so the oldest ids are dropped first.
    if (m_shownIDs.size() > shownIDsLimit)
        m_shownIDs.remove(0, m_shownIDs.size() - shownIDsLimit);
    m_store->setShownIDs(m_shownIDs);
    // One item dated far ahead must not hide every later one: its date
    // counts only up to the present plus the tolerance.
    const QDateTime candidate = std::min(createdAt, watermarkCeiling());
    // The watermark only moves forward: an item older than the current watermark leaves it as it
    // is.
    setWatermark(m_watermark ? std::max(*m_watermark, candidate) : candidate);
}

void NotifyFeedModel::setWatermark(const std::optional<QDateTime>& watermark) {
    m_watermark = watermark;
    m_store->setShownCreatedAtWatermark(m_watermark);
}

QDateTime NotifyFeedModel::watermarkCeiling() const {
    return m_clock->now().addSecs(qint64(watermarkTolerance));
}

QCoro::Task<void> NotifyFeedModel::markRead(QStringList ids, std::optional<QString> postedBy) {
    const QPointer<NotifyFeedModel> self(this);
    const std::optional<QString> session = m_session();
    if (!session || ids.isEmpty())
        co_return;
    // A click on a notification posted under another session marks nothing, since the service call
    // would run for the current member.
    if (postedBy && *postedBy != *session)
        co_return;
    int marked = 0;
    bool ok = true;
    try {
        const std::shared_ptr<NotifyFeedAPI> client = m_api();
        marked = co_await client->markRead(std::move(ids));
    } catch (...) {
        // A failed call leaves the unread count as it is until the next poll.
        ok = false;
    }
    if (!ok || !self)
        co_return;
    // Lowered by what the service reports, clamped at zero, and only if the same session is still
    // current; unread 3 with 5 marked gives 0.
    if (m_session() == session)
        setUnread(std::max(0, m_unread - std::max(0, marked)));
}

QString NotifyFeedModel::deliveryLine(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DesktopNotificationsOff&) {
        return offLine;
    } catch (const NotificationCenterError& refusal) {
        if (refusal.kind() == NotificationCenterError::Kind::notAllowed)
            return notAllowedLine;
        // An unavailable centre gets the same line as DesktopNotificationsOff.
        if (refusal.kind() == NotificationCenterError::Kind::unavailable)
            return offLine;
        return couldNotShowPrefix + refusal.localizedDescription();
    } catch (...) {
        return couldNotShowPrefix + textOf(error);
    }
}

void NotifyFeedModel::setUnread(int value) {
    if (m_unread == value)
        return;
    m_unread = value;
    emit unreadChanged();
}

void NotifyFeedModel::setHumanLine(const QString& value) {
    // QString compares null and empty as equal, so nullness is checked too;
    // setDesktopNotifications depends on the line being null.
    if (m_humanLine == value && m_humanLine.isNull() == value.isNull())
        return;
    m_humanLine = value;
    emit humanLineChanged();
}

void NotifyFeedModel::setConsecutiveFailures(int value) {
    if (m_consecutiveFailures == value)
        return;
    m_consecutiveFailures = value;
    emit consecutiveFailuresChanged();
}

void NotifyFeedModel::setNextPollInterval(double value) {
    if (m_nextPollInterval == value)
        return;
    m_nextPollInterval = value;
    emit nextPollIntervalChanged();
}

void NotifyFeedModel::setDeliveryFailures(int value) {
    if (m_deliveryFailures == value)
        return;
    m_deliveryFailures = value;
    emit deliveryFailuresChanged();
}

void NotifyFeedModel::setDeliveryLine(const QString& value) {
    if (m_deliveryLine == value && m_deliveryLine.isNull() == value.isNull())
        return;
    m_deliveryLine = value;
    emit deliveryLineChanged();
}

} // namespace penlow
