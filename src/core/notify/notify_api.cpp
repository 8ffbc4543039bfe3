/*
 * Talks to the notification feed service over HTTP. Each public method hands a copy of the client
 * to a static coroutine, so a request keeps its own base address, token provider and HTTP client
 * after the caller's object is gone. All of them go through call, which builds the address with
 * requestURL, asks the token provider for a session token, sends the request through the HTTP
 * client's checked call and parses the answer as JSON. requiredCount then throws DecodingError for
 * any count that is not a whole number within int range.
 */
#include "notify/notify_api.h"

#include "base/error.h"
#include "platform/defaults.h"
#include "server/http_failure.h"

#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace penlow {

const QString NotifyAPI::defaultBaseURL = QStringLiteral("https://api.corvane.com");
const QString NotifyAPI::baseURLKey = QStringLiteral("notifyBaseURL");

namespace {

const QString invalidAddress = QStringLiteral("The notification service address is invalid.");

// The service counts in whole numbers; 3.0 is three, 3.5 is no count at all.
int requiredCount(const JSON& answer, const char* key) {
    // A missing key or a text value gives no number; NaN fails the trunc comparison; 3e10 is whole
    // but above the int range; all three throw.
    const std::optional<double> number = answer[key].number();
    if (!number || std::trunc(*number) != *number ||
        *number < double(std::numeric_limits<int>::min()) ||
        *number > double(std::numeric_limits<int>::max()))
        throw DecodingError(QStringLiteral("The notification service's answer has no whole "
                                           "number \"%1\".")
                                .arg(QLatin1String(key)));
    return static_cast<int>(*number);
}

QUrl requestURL(const QUrl& base, const QString& suffix,
                const QList<QPair<QString, QString>>& query) {
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QUrl url = base;
    // TolerantMode because basePath is already percent-encoded. A query on the base address stays
    // when `query` is empty, since url starts as a copy of base.
    url.setPath(basePath + QStringLiteral("/v1/notify/feed") + suffix, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QUrlQuery items;
        items.setQueryItems(query);
        url.setQuery(items);
    }
    // A path that still does not validate reports the same invalid-address error as the
    // constructor.
    if (!url.isValid())
        throw PenlowError(invalidAddress);
    return url;
}

} // namespace

NotifyAPI::NotifyAPI(std::optional<QUrl> baseURL, TokenProvider tokenProvider, HTTPClient http,
                     const Defaults& defaults)
    : m_tokenProvider(std::move(tokenProvider))
    , m_http(std::move(http)) {
    QUrl candidate;
    // An explicit baseURL skips the text checks below but still passes through
    // MeetAPI::validateURL like a stored or default one.
    if (baseURL) {
        candidate = *baseURL;
    } else {
        // value_or replaces only a missing setting: a stored empty text is kept and then rejected
        // as invalid.
        const QString text = defaults.string(baseURLKey).value_or(defaultBaseURL);
        candidate = QUrl(text, QUrl::StrictMode);
        if (text.isEmpty() || !candidate.isValid())
            throw PenlowError(invalidAddress);
    }
    MeetAPI::validateURL(candidate);
    m_baseURL = candidate;
}

QCoro::Task<int> NotifyAPI::count(CancellationToken token) const {
    // A copy of *this goes into the coroutine, so it never refers back to this object after it
    // suspends.
    return performCount(*this, std::move(token));
}

QCoro::Task<std::vector<NotifyFeedRow>> NotifyAPI::feed(int limit, CancellationToken token) const {
    return performFeed(*this, limit, std::move(token));
}

QCoro::Task<int> NotifyAPI::markRead(QStringList ids, CancellationToken token) const {
    return performMarkRead(*this, std::move(ids), std::move(token));
}

QCoro::Task<int> NotifyAPI::performCount(NotifyAPI self, CancellationToken token) {
    const JSON answer = co_await call(self, QStringLiteral("/count"), {}, std::nullopt, token);
    co_return requiredCount(answer, "unread");
}

QCoro::Task<std::vector<NotifyFeedRow>> NotifyAPI::performFeed(NotifyAPI self, int limit,
                                                               CancellationToken token) {
    QList<QPair<QString, QString>> query;
    // The limit is sent as given; no bound is applied here.
    query.append({QStringLiteral("limit"), QString::number(limit)});
    const JSON answer = co_await call(self, QString(), std::move(query), std::nullopt, token);
    // The data list is checked first, then "count" must be a whole number although its value is
    // not used; the rows come from "data" alone.
    if (answer["data"].kind() != JSON::Kind::array)
        throw DecodingError(QStringLiteral("The notification feed answer has no \"data\" list."));
    requiredCount(answer, "count");
    std::vector<NotifyFeedRow> rows;
    rows.reserve(answer["data"].array().size());
    for (const JSON& element : answer["data"].array())
        rows.push_back(NotifyFeedRow::fromJSON(element));
    co_return rows;
}

QCoro::Task<int> NotifyAPI::performMarkRead(NotifyAPI self, QStringList ids,
                                            CancellationToken token) {
    if (ids.isEmpty())
        co_return 0;
    JSON::Array list;
    list.reserve(ids.size());
    for (const QString& id : ids)
        list.emplace_back(id);
    JSON::Object body{{QStringLiteral("notification_ids"), JSON(std::move(list))}};
    const JSON answer =
        co_await call(self, QStringLiteral("/read"), {}, std::move(body), std::move(token));
    co_return requiredCount(answer, "marked");
}

QCoro::Task<JSON> NotifyAPI::call(NotifyAPI self, QString suffix,
                                  QList<QPair<QString, QString>> query,
                                  std::optional<JSON::Object> body, CancellationToken token) {
    // The address is built and checked before cancellation is looked at, so an invalid base fails
    // even for a cancelled token.
    const QUrl url = requestURL(self.m_baseURL, suffix, query);
    // Checked before the token provider runs, so a call already cancelled never asks for a token.
    token.throwIfCancelled();
    // Not a conditional expression: GCC 12 destroys the awaited value of one
    // twice, a double release of the token's string.
    QString sessionToken;
    if (self.m_tokenProvider)
        sessionToken = co_await self.m_tokenProvider();
    // No provider or an empty token fails as a 401 HTTPFailure without any request, which the feed
    // model's failure handling treats as a refused sign-in.
    if (sessionToken.isEmpty())
        throw HTTPFailure(401, QStringLiteral("No current member session"),
                          HTTPClient::pathOf(url));

    HTTPRequest request;
    request.url = url;
    // Every request, with or without a body, gets the same sixty-second timeout.
    request.timeout = std::chrono::seconds(60);
    request.setHeader("x-session-token", sessionToken.toUtf8());
    // Only a request with a body becomes a POST with a JSON content type.
    if (body) {
        request.method = "POST";
        request.setHeader("Content-Type", "application/json");
        request.body = JSON(std::move(*body)).serialized();
    }
    const QByteArray answer = co_await self.m_http.checked(std::move(request), std::move(token));
    co_return JSON::parse(answer);
}

} // namespace penlow
