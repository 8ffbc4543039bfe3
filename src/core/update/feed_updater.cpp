/*
 * Checks a JSON feed for a newer version of the program and tells the member through desktop
 * notifications. `start()` launches `schedule`, a coroutine that sleeps a minute and then runs
 * `check` every 24 hours until the lifetime token is cancelled or the updater is gone, while
 * `checkForUpdates` runs `check` at once as a member's check. `check` asks the delegate, fetches
 * and parses the feed, compares versions, and then either notifies or hands the download page
 * over. A notification can carry the page in its user info, and `onResponse` opens it when the
 * member answers with the default action. `m_checking` keeps checks from overlapping and drives
 * `canCheckForUpdates`.
 */
#include "update/feed_updater.h"

#include "base/json.h"
#include "base/log.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/error_presentation.h"

#include <QRegularExpression>
#include <QStringList>

namespace penlow {

namespace {
PENLOW_LOGGING_CATEGORY(updateLog, "update")

const QString pageKey = QStringLiteral("downloadPage");

// A whole dotted version: the parts' conversion would pass a line end after
// it, which would then reach the member's notification.
std::optional<std::vector<qulonglong>> versionParts(const QString& text) {
    // The anchored pattern must match the whole text, so "1.4.0\n" or "1.4.0-beta" are rejected
    // before any part is converted.
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+)*")));
    if (!dotted.match(text).hasMatch())
        return std::nullopt;
    std::vector<qulonglong> parts;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        bool ok = false;
        // A part too large for qulonglong fails to convert, and that makes the whole version
        // unreadable.
        parts.push_back(part.toULongLong(&ok));
        if (!ok)
            return std::nullopt;
    }
    return parts;
}
} // namespace

const QString FeedUpdater::identifierPrefix = QStringLiteral("update-");
const QString FeedUpdater::upToDateLine = QStringLiteral("Corvane is up to date.");
const QString FeedUpdater::malformedFeedLine =
    QStringLiteral("The update information could not be read — try again later.");

QString FeedUpdater::availableLine(const QString& version) {
    return QStringLiteral("Corvane %1 is available — open the download page to install it.")
        .arg(version);
}

FeedUpdater::FeedUpdater(QUrl feedURL, QString currentVersion, HTTPClient http,
                         NotificationCenter& center, Workspace& workspace,
                         std::shared_ptr<Clock> clock, QObject* parent)
    : Updater(parent)
    , m_feedURL(std::move(feedURL))
    , m_currentVersion(std::move(currentVersion))
    , m_http(std::move(http))
    , m_center(&center)
    , m_workspace(workspace)
    , m_clock(std::move(clock)) {
    connect(&center, &NotificationCenter::responded, this,
            [this](const NotificationResponse& response) {
                onResponse(response.identifier, response.actionIdentifier, response.userInfo);
            });
}

FeedUpdater::~FeedUpdater() {
    m_lifetime.cancel();
}

bool FeedUpdater::canCheckForUpdates() const {
    return m_started && !m_checking;
}

void FeedUpdater::start() {
    if (m_started)
        return;
    m_started = true;
    Q_EMIT canCheckForUpdatesChanged();
    // `schedule` is static and takes a QPointer, a shared clock and the token, so it never borrows
    // the updater; the destructor's cancel ends its sleep.
    schedule(QPointer<FeedUpdater>(this), m_clock, m_lifetime.token());
}

void FeedUpdater::checkForUpdates() {
    if (canCheckForUpdates())
        check(true);
}

QCoro::Task<void> FeedUpdater::schedule(QPointer<FeedUpdater> self, std::shared_ptr<Clock> clock,
                                        CancellationToken token) {
    Duration wait = firstCheckDelay;
    while (true) {
        try {
            co_await clock->sleep(wait, token);
        } catch (const CancellationError&) {
            co_return;
        }
        // The sleep can end after the updater has been destroyed, so it is checked again before
        // each check.
        if (!self)
            co_return;
        co_await self->check(false);
        wait = checkInterval;
    }
}

QCoro::Task<void> FeedUpdater::check(bool userInitiated) {
    // A scheduled check that arrives while another check runs is dropped without a word.
    if (m_checking)
        co_return;
    if (UpdaterDelegate* gate = delegate()) {
        if (auto refusal = gate->mayPerformUpdateCheck()) {
            refuse(*refusal, userInitiated);
            co_return;
        }
    }
    // The updater may be destroyed during the request, so `self` is checked after the await before
    // any member is touched.
    QPointer<FeedUpdater> self(this);
    setChecking(true);
    HTTPRequest request;
    request.url = m_feedURL;
    request.setHeader("Accept", "application/json");
    std::optional<Feed> feed;
    std::exception_ptr failure;
    try {
        // Named before the await: GCC 12 mishandles temporaries inside co_await.
        const CancellationToken lifetime = m_lifetime.token();
        const QByteArray body = co_await m_http.checked(request, lifetime);
        feed = parseFeed(body);
    } catch (const CancellationError&) {
        // A cancellation, such as the destructor's, returns without touching the updater.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before any notifying, so every path after the request makes `canCheckForUpdates`
    // true again.
    setChecking(false);
    if (failure) {
        fail(failure, userInitiated);
        co_return;
    }
    // `feed` is set here because a failure has already returned. Example: "1.4" offered against
    // "1.3.9" compares [1,4,0] with [1,3,9] and is newer; a "dev" build never is.
    if (!isNewer(feed->version, m_currentVersion)) {
        qCInfo(updateLog) << "No newer version than" << m_currentVersion << "in the feed";
        if (userInitiated)
            notify(m_currentVersion, upToDateLine);
        co_return;
    }
    if (UpdaterDelegate* gate = delegate()) {
        if (auto refusal = gate->shouldProceedWithUpdate()) {
            refuse(*refusal, userInitiated);
            co_return;
        }
    }
    // A member's check opens the page at once; a scheduled check only posts a notification whose
    // default action opens it.
    if (userInitiated)
        handOver(feed->downloadPage);
    else
        notify(feed->version, availableLine(feed->version), feed->downloadPage);
}

FeedUpdater::Feed FeedUpdater::parseFeed(const QByteArray& body) {
    try {
        const JSON json = JSON::parse(body);
        if (json.kind() != JSON::Kind::object)
            throw PenlowError(malformedFeedLine);
        const auto version = json["version"].string();
        const auto page = json["download_page"].string();
        // The version check also keeps `availableLine` to a dotted number.
        if (!version || !versionParts(*version) || !page)
            throw PenlowError(malformedFeedLine);
        const QUrl url(*page, QUrl::StrictMode);
        // Only an https page with a host and no user info is accepted.
        if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() ||
            !url.userInfo().isEmpty())
            throw PenlowError(malformedFeedLine);
        return Feed{*version, url};
    } catch (const DecodingError&) {
        throw PenlowError(malformedFeedLine);
    }
}

bool FeedUpdater::isNewer(const QString& offered, const QString& current) {
    auto a = versionParts(offered);
    auto b = versionParts(current);
    if (!a || !b)
        return false;
    // The shorter list is padded with zeros and the vectors are compared element by element: "1.4"
    // and "1.4.0" both become [1,4,0], so neither is newer.
    const std::size_t length = std::max(a->size(), b->size());
    a->resize(length, 0);
    b->resize(length, 0);
    return *a > *b;
}

void FeedUpdater::refuse(const PenlowError& refusal, bool userInitiated) {
    qCInfo(updateLog) << "Update step refused:" << refusal.message();
    // Refusals of scheduled checks are only logged.
    if (userInitiated)
        notify(m_currentVersion, refusal.message());
}

void FeedUpdater::fail(const std::exception_ptr& error, bool userInitiated) {
    const ErrorPresentation presentation = ErrorPresentation::of(error);
    presentation.log();
    if (userInitiated)
        notify(m_currentVersion, presentation.humanLine());
}

void FeedUpdater::handOver(const QUrl& page) {
    QPointer<FeedUpdater> self(this);
    // `open` holds a QPointer, so a hand-over the delegate runs after the updater is gone does
    // nothing.
    auto open = [self, page] {
        if (self)
            self->m_workspace.openURL(page);
    };
    if (UpdaterDelegate* gate = delegate(); gate && gate->shouldPostponeHandOver(open))
        return;
    open();
}

void FeedUpdater::notify(const QString& version, const QString& line, const QUrl& page) {
    if (!m_center)
        return;
    NotificationRequest request;
    // `onResponse` recognises this updater's notifications by this prefix.
    request.identifier = identifierPrefix + version;
    request.title = QStringLiteral("Corvane");
    request.body = line;
    // The default page is an empty, invalid QUrl, so up-to-date, refusal and error notifications
    // carry no page.
    if (page.isValid())
        request.userInfo.insert(pageKey, page.toString());
    // This coroutine is started without being awaited; it takes the centre as a QPointer and the
    // request by value so it does not depend on the updater, and it logs failures instead of
    // throwing them.
    [](QPointer<NotificationCenter> center, NotificationRequest request) -> QCoro::Task<void> {
        if (!center)
            co_return;
        try {
            QCoro::Task<void> adding = center->add(std::move(request));
            co_await std::move(adding);
        } catch (const CancellationError&) {
            // The centre went away with the program.
        } catch (...) {
            ErrorPresentation::of(std::current_exception()).log();
        }
    }(m_center, std::move(request));
}

void FeedUpdater::onResponse(const QString& identifier, const QString& action,
                             const QVariantMap& info) {
    // Only the default action on this updater's own notifications opens a page.
    if (!identifier.startsWith(identifierPrefix) || action != NotificationResponse::defaultAction)
        return;
    const QUrl page(info.value(pageKey).toString());
    // The page comes back from the notification centre, so its scheme is checked again before it
    // is opened.
    if (page.isValid() && page.scheme() == QStringLiteral("https"))
        handOver(page);
}

void FeedUpdater::setChecking(bool checking) {
    // The signal is sent only on a real change, and only after start, because `canCheckForUpdates`
    // is false before start whatever the flag says.
    if (m_checking == checking)
        return;
    m_checking = checking;
    if (m_started)
        Q_EMIT canCheckForUpdatesChanged();
}

} // namespace penlow
