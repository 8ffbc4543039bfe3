#pragma once

#include "notify/notify_feed_api.h"
#include "server/http_client.h"
#include "server/meet_api.h"

#include <QUrl>

#include <optional>

namespace penlow {

class Defaults;

/// The client of the notification service: each call is one request under
/// "<base>/v1/notify/feed" carrying the member's token in "x-session-token".
/// Holds nothing between calls; the token is asked for anew every time.
class NotifyAPI final : public NotifyFeedAPI {
public:
    /// The same provider the meet client uses: an empty text means nobody is
    /// signed in.
    using TokenProvider = MeetAPI::TokenProvider;

    /// The service's own address, used when neither the caller nor the
    /// "notifyBaseURL" setting names one.
    static const QString defaultBaseURL;
    /// The setting that overrides `defaultBaseURL`.
    static const QString baseURLKey;

    /// `baseURL` when given, else the text stored under "notifyBaseURL", else
    /// `defaultBaseURL`. Throws PenlowError "The notification service address
    /// is invalid." when the text is no URL, and the error of
    /// `MeetAPI::validateURL` when the address may not carry a token.
    NotifyAPI(std::optional<QUrl> baseURL, TokenProvider tokenProvider, HTTPClient http,
              const Defaults& defaults);

    const QUrl& baseURL() const { return m_baseURL; }

    /// GET v1/notify/feed/count: the value of "unread".
    QCoro::Task<int> count(CancellationToken token = {}) const override;
    /// GET v1/notify/feed?limit=<limit>: the rows of "data". One bad row
    /// fails the whole answer.
    QCoro::Task<std::vector<NotifyFeedRow>> feed(int limit,
                                                 CancellationToken token = {}) const override;
    /// POST v1/notify/feed/read with {"notification_ids": ids}: the value of
    /// "marked". An empty list returns 0 without asking for a token or
    /// sending anything.
    QCoro::Task<int> markRead(QStringList ids, CancellationToken token = {}) const override;

private:
    static QCoro::Task<int> performCount(NotifyAPI self, CancellationToken token);
    static QCoro::Task<std::vector<NotifyFeedRow>> performFeed(NotifyAPI self, int limit,
                                                               CancellationToken token);
    static QCoro::Task<int> performMarkRead(NotifyAPI self, QStringList ids,
                                            CancellationToken token);
    /// One request: the path "v1/notify/feed" + `suffix` under the base
    /// address, `query` when it is not empty, a POST with a JSON body when
    /// `body` is given. Returns the decoded answer.
    static QCoro::Task<JSON> call(NotifyAPI self, QString suffix,
                                  QList<QPair<QString, QString>> query,
                                  std::optional<JSON::Object> body, CancellationToken token);

    QUrl m_baseURL;
    TokenProvider m_tokenProvider;
    HTTPClient m_http;
};

} // namespace penlow
