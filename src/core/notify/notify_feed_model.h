#pragma once

#include "async/cancellation.h"
#include "async/clock.h"
#include "notify/notify_desktop_notification.h"
#include "notify/notify_feed_row.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace penlow {

class NotifyFeedAPI;
class NotifyFeedStore;

/// Turns the member's notification feed into desktop notifications, each item
/// at most once across runs, and keeps the unread count and the two lines the
/// menu shows. It owns no timer: the host calls `poll()` and sleeps until
/// `nextPollAt()`; the model decides whether a request is due. Lives on the
/// main thread.
class NotifyFeedModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(QString humanLine READ humanLine NOTIFY humanLineChanged)
    Q_PROPERTY(int consecutiveFailures READ consecutiveFailures NOTIFY consecutiveFailuresChanged)
    Q_PROPERTY(double nextPollInterval READ nextPollInterval NOTIFY nextPollIntervalChanged)
    Q_PROPERTY(bool desktopNotifications READ desktopNotifications WRITE setDesktopNotifications
                   NOTIFY desktopNotificationsChanged)
    Q_PROPERTY(int deliveryFailures READ deliveryFailures NOTIFY deliveryFailuresChanged)
    Q_PROPERTY(QString deliveryLine READ deliveryLine NOTIFY deliveryLineChanged)

public:
    /// Builds a client for the current organisation and member; throws when
    /// it cannot (CancellationError when the host is gone).
    using APIFactory = std::function<std::shared_ptr<NotifyFeedAPI>()>;
    /// An opaque key of the signed-in member (organisation and session), or
    /// none when nobody is signed in. Only compared for equality.
    using SessionKey = std::function<std::optional<QString>()>;
    /// Posts one banner. Throws CancellationError when it must no longer be
    /// delivered, DesktopNotificationsOff when the desktop shows none, or the
    /// notification service's error.
    using Notifier = std::function<QCoro::Task<void>(NotifyDesktopNotification)>;

    /// Spacing of real polls after a started poll or an ordinary failure.
    static constexpr double pollInterval = 30;
    /// Spacing after the service refused the member's sign-in.
    static constexpr double signInFailureInterval = 300;
    /// How far before the watermark an unseen item still counts as new, and
    /// how far past the present the watermark may rise.
    static constexpr double watermarkTolerance = 600;
    /// The most ids remembered as shown.
    static constexpr int shownIDsLimit = 500;
    /// Rows asked for per poll.
    static constexpr int feedLimit = 200;

    /// Reads the store and writes the cleaned id list back; sends nothing.
    /// Poll spacing runs on `clock`'s uptime, the watermark on its wall time.
    NotifyFeedModel(APIFactory api, SessionKey session, Notifier notifier,
                    std::shared_ptr<NotifyFeedStore> store, std::shared_ptr<Clock> clock,
                    QObject* parent = nullptr);
    ~NotifyFeedModel() override;

    /// The unread count of the last poll, never below 0.
    int unread() const { return m_unread; }
    /// The sign-in line after the service refused the session; null otherwise.
    const QString& humanLine() const { return m_humanLine; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    /// Seconds from a counted failure to the next poll.
    double nextPollInterval() const { return m_nextPollInterval; }
    bool desktopNotifications() const { return m_desktopNotifications; }
    /// Stores the choice; unless a sign-in line is shown, the next poll is
    /// due at once.
    void setDesktopNotifications(bool on);
    /// Banners refused in a row.
    int deliveryFailures() const { return m_deliveryFailures; }
    /// The line for the last refused banner; null after a shown one.
    const QString& deliveryLine() const { return m_deliveryLine; }

    /// Ids shown so far, oldest first.
    const QStringList& shownIDs() const { return m_shownIDs; }
    const std::optional<QDateTime>& shownCreatedAtWatermark() const { return m_watermark; }
    /// Whether a first poll has recorded the feed as history without showing it.
    bool seededQuietly() const { return m_seededQuietly; }
    /// The earliest uptime of the clock at which a real poll is due; none
    /// when one is due now.
    std::optional<Duration> nextPollAt() const { return m_nextPollAt; }
    /// Time from now until `nextPollAt()` (negative once past); none when a
    /// poll is due now.
    std::optional<Duration> timeUntilNextPoll() const;

    /// One poll cycle. Never throws: failures end in the model's state and
    /// log lines. A second call while one runs returns at once.
    QCoro::Task<void> poll(CancellationToken token = {});
    /// Marks items read on the service and lowers the unread count. With
    /// `postedBy` (the session key current when the items were posted),
    /// nothing happens unless that member is still the signed-in one, so a
    /// click never marks with another member's token. Never throws.
    QCoro::Task<void> markRead(QStringList ids, std::optional<QString> postedBy = std::nullopt);

    /// The member's line for a banner that could not be shown, chosen by
    /// the kind of error.
    static QString deliveryLine(const std::exception_ptr& error);

signals:
    void unreadChanged();
    void humanLineChanged();
    void consecutiveFailuresChanged();
    void nextPollIntervalChanged();
    void desktopNotificationsChanged();
    void deliveryFailuresChanged();
    void deliveryLineChanged();

private:
    class PollingFlag;
    /// What a poll's requests brought.
    struct FeedReading {
        int unread = 0;
        std::vector<NotifyFeedRow> rows;
    };
    /// How one banner went.
    enum class Delivery {
        shown,
        /// Refused by the desktop: counted, and offered again next poll.
        refused,
        /// No longer wanted (member, toggle or model gone): the poll ends.
        unwanted,
    };

    QCoro::Task<void> runPoll(QString session, CancellationToken token);
    /// The unread count and, when there are unread items, the rows; none
    /// when the poll ends here (a failure, now booked, or an answer for a
    /// member who left).
    QCoro::Task<std::optional<FeedReading>> readFeed(QString session, CancellationToken token);
    /// The first poll: records the feed as already shown.
    void seedHistory(const std::vector<NotifyFeedRow>& rows);
    /// Shows, in order, the rows not shown before, while the member stays.
    QCoro::Task<void> deliverNew(std::vector<NotifyFeedRow> rows, QString session,
                                 CancellationToken token);
    /// The row's date when it is news: not a digest, not shown, dated and
    /// later than `cutoff`.
    static std::optional<QDateTime> newItemDate(const NotifyFeedRow& row, const QSet<QString>& seen,
                                                const std::optional<QDateTime>& cutoff);
    QCoro::Task<Delivery> deliver(NotifyFeedRow row, QDateTime createdAt);
    bool stillCurrent(const QString& session) const;
    void failed(const std::exception_ptr& error);
    void recordShown(const QString& id, const QDateTime& createdAt);
    void setWatermark(const std::optional<QDateTime>& watermark);
    QDateTime watermarkCeiling() const;

    void setUnread(int value);
    void setHumanLine(const QString& value);
    void setConsecutiveFailures(int value);
    void setNextPollInterval(double value);
    void setDeliveryFailures(int value);
    void setDeliveryLine(const QString& value);

    APIFactory m_api;
    SessionKey m_session;
    Notifier m_notifier;
    std::shared_ptr<NotifyFeedStore> m_store;
    std::shared_ptr<Clock> m_clock;

    int m_unread = 0;
    QString m_humanLine;
    int m_consecutiveFailures = 0;
    double m_nextPollInterval = pollInterval;
    bool m_desktopNotifications = true;
    QStringList m_shownIDs;
    std::optional<QDateTime> m_watermark;
    bool m_seededQuietly = false;
    int m_deliveryFailures = 0;
    QString m_deliveryLine;
    std::optional<Duration> m_nextPollAt;
    std::optional<QString> m_lastSession;
    bool m_isPolling = false;
};

} // namespace penlow
