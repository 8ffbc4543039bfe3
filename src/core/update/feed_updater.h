#pragma once

#include "async/cancellation.h"
#include "async/clock.h"
#include "server/http_client.h"
#include "update/updater.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <memory>

namespace penlow {

class NotificationCenter;
class Workspace;

/// The updater of a build that is not updated by a package manager: it reads
/// a small JSON feed, {"version": "1.4.0", "download_page": "https://..."},
/// and hands a newer version over by opening its download page. What it has
/// to say goes out as desktop notifications. A minute after `start()` it
/// checks, then every 24 hours.
class FeedUpdater final : public Updater {
    Q_OBJECT
public:
    /// What the feed offers.
    struct Feed {
        QString version;
        QUrl downloadPage;
    };

    static constexpr Duration firstCheckDelay = std::chrono::minutes(1);
    static constexpr Duration checkInterval = std::chrono::hours(24);
    /// Every notification of the updater is named this plus a version.
    static const QString identifierPrefix;
    static const QString upToDateLine;
    static const QString malformedFeedLine;
    /// "Corvane <version> is available — open the download page to install it."
    static QString availableLine(const QString& version);

    /// `currentVersion` is the build's own ("dev" for a build without one,
    /// which is never offered an update). The centre and the workspace must
    /// outlive the updater.
    FeedUpdater(QUrl feedURL, QString currentVersion, HTTPClient http, NotificationCenter& center,
                Workspace& workspace, std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~FeedUpdater() override;

    bool canCheckForUpdates() const override;
    void start() override;
    void checkForUpdates() override;

    /// Reads a feed answer; throws PenlowError `malformedFeedLine` for anything
    /// but an object with a dotted numeric "version" and an https "download_page".
    static Feed parseFeed(const QByteArray& body);
    /// Whether `offered` is a later dotted version than `current`, comparing
    /// the numbers part by part (missing parts count as 0). False when either
    /// is not a dotted version (a "dev" build).
    static bool isNewer(const QString& offered, const QString& current);

private:
    static QCoro::Task<void> schedule(QPointer<FeedUpdater> self, std::shared_ptr<Clock> clock,
                                      CancellationToken token);
    QCoro::Task<void> check(bool userInitiated);
    void refuse(const PenlowError& refusal, bool userInitiated);
    void fail(const std::exception_ptr& error, bool userInitiated);
    void handOver(const QUrl& page);
    void notify(const QString& version, const QString& line, const QUrl& page = {});
    void setChecking(bool checking);
    void onResponse(const QString& identifier, const QString& action, const QVariantMap& info);

    QUrl m_feedURL;
    QString m_currentVersion;
    HTTPClient m_http;
    QPointer<NotificationCenter> m_center;
    Workspace& m_workspace;
    std::shared_ptr<Clock> m_clock;
    CancellationSource m_lifetime;
    bool m_started = false;
    bool m_checking = false;
};

} // namespace penlow
