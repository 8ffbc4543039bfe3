#pragma once

#include "async/cancellation.h"
#include "async/clock.h"
#include "server/error_presentation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace penlow {

class TransportError;

/// Takes the body of a 2xx answer as it arrives, for answers too large to
/// hold (downloads). Either call may throw to end the exchange; the exception
/// then reaches the caller of the request.
class HTTPBodySink {
public:
    virtual ~HTTPBodySink() = default;
    /// The length the answer announces, before any of its body.
    virtual void expect(qint64 length) { (void)length; }
    /// The next bytes of the body, in order.
    virtual void take(const QByteArray& bytes) = 0;
};

/// One HTTP request as the client sends it.
struct HTTPRequest {
    QUrl url;
    /// Sent as given (GET, POST, PUT, ...).
    QByteArray method = "GET";
    /// Headers in the order given; Qt adds its transport headers.
    QList<QPair<QByteArray, QByteArray>> headers;
    /// No body when absent; a bodiless POST carries no Content-Type.
    std::optional<QByteArray> body;
    /// The request's own limit on a wait without progress; the session's
    /// (30 s) when absent. The session's limit on the whole exchange holds too.
    std::optional<Duration> timeout;
    /// The most answer body taken, in bytes. A longer answer, or one that
    /// announces a longer Content-Length, fails as a TransportError saying
    /// the answer was too large; no more of it is held meanwhile.
    qint64 maxBodySize = defaultMaxBodySize;
    /// How a non-2xx answer is filed in the failure log; an HTTPFailure of the
    /// status and body when absent. A request to a service whose error bodies
    /// may echo secrets (presigned storage) files a line of its own instead.
    std::function<ErrorPresentation(int status, const QByteArray& body, const QString& path)>
        describeFailure;
    /// Where the body of a 2xx answer goes instead of the response, which then
    /// holds none; `maxBodySize` bounds only the body of another status.
    std::shared_ptr<HTTPBodySink> bodySink;
    /// Follows redirects that are no less secure than the request (a public
    /// download); no redirect is followed otherwise.
    bool followsSafeRedirects = false;
    /// The session's limit on the whole exchange holds; a download of any
    /// length turns it off and keeps the idle limit.
    bool limitsWholeExchange = true;

    /// Sets (or replaces) one header.
    void setHeader(const QByteArray& name, const QByteArray& value);

    /// Enough for any answer of the product's services.
    static constexpr qint64 defaultMaxBodySize = 4 * 1024 * 1024;
};

/// An HTTP answer of any status.
struct HTTPResponse {
    QByteArray body;
    int status = 0;
    /// The answer's headers as they came.
    QList<QPair<QByteArray, QByteArray>> headers;

    /// The first header of that name, any case; empty when none.
    QByteArray header(const QByteArray& name) const;
};

/// Limits of one exchange, both reported as `TransportError::timedOut`.
struct HTTPTimeouts {
    /// Longest wait without upload or download progress.
    Duration idle = std::chrono::seconds(30);
    /// Longest whole exchange.
    Duration whole = std::chrono::seconds(90);
};

/// The connection pool every copy of a client shares: one network manager
/// (no cookie jar, no cache), the clock its time-outs run on, and the limits.
/// Use it from the thread that made it (Qt Network is not thread-safe).
class HTTPSession {
public:
    /// A session on a network manager of its own.
    explicit HTTPSession(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                         HTTPTimeouts timeouts = {});
    /// A session on a given manager, which must outlive it. Redirects are
    /// still refused and cookies still neither sent nor stored.
    HTTPSession(QNetworkAccessManager* manager, std::shared_ptr<Clock> clock,
                HTTPTimeouts timeouts = {});
    ~HTTPSession();
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    QNetworkAccessManager* manager() const { return m_manager; }
    Clock& clock() const { return *m_clock; }
    const std::shared_ptr<Clock>& sharedClock() const { return m_clock; }
    const HTTPTimeouts& timeouts() const { return m_timeouts; }

private:
    std::unique_ptr<QNetworkAccessManager> m_owned;
    QNetworkAccessManager* m_manager;
    std::shared_ptr<Clock> m_clock;
    HTTPTimeouts m_timeouts;
};

/// The one HTTP client. A small value: copies share one session and one log of
/// the latest failure of each URL path (at most 16, newest last), so a copy
/// handed to another component sees and feeds the same log. Never follows a
/// redirect; never sends or stores a cookie.
class HTTPClient {
public:
    /// A client on a new session on the system clock, with its own log.
    HTTPClient();
    /// A client on `session`, with its own, empty log. With
    /// `retainUntilCleared`, a later success on a path does not remove that
    /// path's failure; only `clearFailures()`, a newer failure or overflow do.
    explicit HTTPClient(std::shared_ptr<HTTPSession> session, bool retainUntilCleared = false);

    const std::shared_ptr<HTTPSession>& session() const { return m_session; }

    /// Performs the request and returns the answer of any status. Throws only
    /// when no HTTP answer arrived: TransportError (logged), CancellationError
    /// when `token` is cancelled (not logged), or PenlowError "No HTTP response
    /// — check the server URL and retry." for an answer that is not HTTP.
    QCoro::Task<HTTPResponse> send(HTTPRequest request, CancellationToken token = {}) const;
    /// `send`, then the body of a 2xx answer; any other status throws HTTPFailure.
    QCoro::Task<QByteArray> checked(HTTPRequest request, CancellationToken token = {}) const;

    /// The newest failure of the log; none when it is empty.
    std::optional<ErrorPresentation> latestFailure() const;
    /// Empties the log.
    void clearFailures() const;
    /// Whether `error` is a TransportError that this client (or a copy of
    /// it) raised, and so one its log describes.
    bool raised(const std::exception& error) const;

    /// The path a failure of `url` is filed under: its encoded path, or
    /// "unknown path" when it has none.
    static QString pathOf(const QUrl& url);

private:
    class Diagnostics;
    void record(const QString& path, const std::optional<ErrorPresentation>& presentation) const;
    /// The answer a finished reply brought, recorded in the log; throws when
    /// it brought none.
    HTTPResponse answerOf(QNetworkReply& reply, QByteArray body, const HTTPRequest& request,
                          const QString& path) const;
    /// Marks `error` as this client's, records it and throws it.
    [[noreturn]] void fail(TransportError error, const QString& path) const;
    static QCoro::Task<HTTPResponse> perform(HTTPClient self, HTTPRequest request,
                                             CancellationToken token);
    static QCoro::Task<QByteArray> performChecked(HTTPClient self, HTTPRequest request,
                                                  CancellationToken token);

    std::shared_ptr<HTTPSession> m_session;
    std::shared_ptr<Diagnostics> m_diagnostics;
};

} // namespace penlow
