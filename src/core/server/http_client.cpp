#include "server/http_client.h"

#include "base/error.h"
#include "server/http_failure.h"

#include <QCoro/QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace penlow {

void HTTPRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HTTPResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HTTPSession::HTTPSession(std::shared_ptr<Clock> clock, HTTPTimeouts timeouts)
    : m_owned(std::make_unique<QNetworkAccessManager>())
    , m_manager(m_owned.get())
    , m_clock(std::move(clock))
    , m_timeouts(timeouts) {
    // No jar at all: nothing a server sets is kept, nothing is sent back.
    m_manager->setCookieJar(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HTTPSession::HTTPSession(QNetworkAccessManager* manager, std::shared_ptr<Clock> clock,
                         HTTPTimeouts timeouts)
    : m_manager(manager)
    , m_clock(std::move(clock))
    , m_timeouts(timeouts) {
}

HTTPSession::~HTTPSession() = default;

class HTTPClient::Diagnostics {
public:
    explicit Diagnostics(bool retainUntilCleared)
        : retainUntilCleared(retainUntilCleared) {}

    const bool retainUntilCleared;
    std::mutex lock;
    std::vector<std::pair<QString, ErrorPresentation>> failures; // oldest first
};

namespace {

constexpr std::size_t failureLimit = 16;

// Qt's own buffer of an answer holds no more than this between two reads.
constexpr qint64 readBufferLimit = 256 * 1024;

struct Exchange {
    enum class End { none, cancelled, timedOut, tooLarge, refusedBySink };
    End end = End::none;
    Duration lastProgress{};
    /// The answer body so far, taken from Qt as it arrives.
    QByteArray body;
    /// What the body sink threw.
    std::exception_ptr sinkFailure;
};

// Qt passes a reply's read buffer size to its network thread only while a
// request is under way there. A request with a body, and each redirect that
// is followed, starts later from the event loop; a size set before that is
// dropped and Qt then reads the whole answer into memory, however large. So
// the size is set again once each start has run, which queued calls reach
// after it.
void limitReadBuffer(QNetworkReply* reply, qint64 size) {
    const auto apply = [reply, size] {
        reply->setReadBufferSize(size);
    };
    apply();
    const auto applyOnceStarted = [reply, apply] {
        QMetaObject::invokeMethod(reply, apply, Qt::QueuedConnection);
    };
    applyOnceStarted();
    QObject::connect(reply, &QNetworkReply::redirected, reply, applyOnceStarted);
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Ends the exchange when it has gone `idle` without progress or has lasted
// `whole` (when given); runs on the session's clock, so tests drive it by hand.
QCoro::Task<void> watchdog(std::shared_ptr<Clock> clock, std::shared_ptr<Exchange> exchange,
                           QPointer<QNetworkReply> reply, Duration idle,
                           std::optional<Duration> whole, CancellationToken stop) {
    const std::optional<Duration> wholeDeadline =
        whole ? std::optional<Duration>(clock->continuous() + *whole) : std::nullopt;
    try {
        for (;;) {
            const Duration now = clock->continuous();
            Duration deadline = exchange->lastProgress + idle;
            if (wholeDeadline)
                deadline = std::min(deadline, *wholeDeadline);
            if (now >= deadline)
                break;
            co_await clock->sleep(deadline - now, stop);
        }
    } catch (const CancellationError&) {
        co_return;
    }
    if (stop.isCancelled() || !reply || exchange->end != Exchange::End::none)
        co_return;
    exchange->end = Exchange::End::timedOut;
    QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

// Errors Qt raises for an HTTP answer it considers a failure; the answer
// itself (status and body) arrived whole.
bool isStatusError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// Qt prepares to resend the body for a 307 or 308 even when the redirect is
// not followed; a body that cannot be rewound then ends the reply with
// ContentReSendError, although the answer arrived whole.
bool isRefusedRedirect(QNetworkReply::NetworkError error, int status) {
    return error == QNetworkReply::ContentReSendError && (status == 307 || status == 308);
}

// Qt's own error strings can quote the request URL (and so a presigned
// query); the descriptions here never do.
TransportError transportError(QNetworkReply::NetworkError error) {
    using Kind = TransportError::Kind;
    Kind kind = Kind::other;
    const char* sentence = "The request failed before an HTTP answer arrived";
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        kind = Kind::cannotConnect;
        sentence = "Could not connect to the server";
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        kind = Kind::connectionLost;
        sentence = "The server closed the connection before the answer was complete";
        break;
    case QNetworkReply::HostNotFoundError:
        kind = Kind::dnsFailure;
        sentence = "The server's host name could not be found";
        break;
    case QNetworkReply::TimeoutError:
        kind = Kind::timedOut;
        sentence = "The connection to the server timed out";
        break;
    case QNetworkReply::OperationCanceledError:
        kind = Kind::cancelled;
        sentence = "The request was cancelled";
        break;
    case QNetworkReply::SslHandshakeFailedError:
        kind = Kind::tls;
        sentence = "The secure connection to the server could not be established";
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        kind = Kind::offline;
        sentence = "The network is not available";
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        kind = Kind::proxy;
        sentence = "The proxy could not carry the request";
        break;
    default:
        break;
    }
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return TransportError(kind, QString::fromLatin1(sentence) + QStringLiteral(" (") +
                                    QString::fromLatin1(name ? name : "unknown") +
                                    QStringLiteral(")."));
}

QString sizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString bodyText(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    return decoder.hasError() ? QStringLiteral("Unreadable response") : text;
}

bool isSuccess(const QVariant& status) {
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

bool carriesContent(const QByteArray& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

bool isIdempotent(const QByteArray& method) {
    return method != "POST" && method != "PATCH";
}

// A body Qt can read once only. When a connection closes before an answer,
// Qt sends the request again on a new one; for a POST the server may already
// have acted, so the failure must reach the caller instead. A body that
// cannot be rewound makes Qt give up (ContentReSendError) rather than resend.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent)
        : QIODevice(parent)
        , m_data(std::move(data)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override {
        return m_data.size() - m_offset + QIODevice::bytesAvailable();
    }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char* into, qint64 limit) override {
        const qint64 count = std::min(limit, m_data.size() - m_offset);
        if (count <= 0)
            return m_offset >= m_data.size() ? -1 : 0;
        std::memcpy(into, m_data.constData() + m_offset, count);
        m_offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// The request as Qt sends it: no credentials, no cookies, no cache, and
// redirects followed only when the caller asks for safe ones.
QNetworkRequest networkRequest(const HTTPRequest& request) {
    // Qt answers a 401 challenge with credentials found in the URL, resends
    // the request and then keeps sending them to that host on every later
    // request of the manager. No request may carry credentials, so a URL's
    // user info never reaches the network layer.
    QUrl target = request.url;
    target.setUserInfo(QString());
    QNetworkRequest qRequest(target);
    qRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          request.followsSafeRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                       : QNetworkRequest::ManualRedirectPolicy);
    qRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                          QNetworkRequest::AlwaysNetwork);
    qRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : request.headers)
        qRequest.setRawHeader(name, value);
    return qRequest;
}

// Sends the request; a body that must not be sent twice goes as a one-shot
// device.
ReplyPointer startRequest(QNetworkAccessManager& manager, HTTPRequest& request) {
    QNetworkRequest qRequest = networkRequest(request);
    if (!request.body && carriesContent(request.method))
        // An empty body, so the request says "Content-Length: 0" and no type.
        request.body = QByteArray();
    if (request.body && !isIdempotent(request.method)) {
        qRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body->size());
        qRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* body = new OneShotBody(*request.body, nullptr);
        ReplyPointer reply(manager.sendCustomRequest(qRequest, request.method, body));
        body->setParent(reply.get());
        return reply;
    }
    if (request.body)
        return ReplyPointer(manager.sendCustomRequest(qRequest, request.method, *request.body));
    return ReplyPointer(manager.sendCustomRequest(qRequest, request.method));
}

// Ends the exchange for `why` (the first reason wins): drops the body so far
// and aborts the reply from the event loop, outside the signal that called.
auto exchangeEnder(std::shared_ptr<Exchange> exchange, QNetworkReply* reply) {
    return [exchange = std::move(exchange),
            target = QPointer<QNetworkReply>(reply)](Exchange::End why) {
        if (exchange->end != Exchange::End::none)
            return;
        exchange->end = why;
        exchange->body.clear();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    target->abort();
            },
            Qt::QueuedConnection);
    };
}

// The body is moved out of Qt as it arrives and the exchange ends as soon as
// it (or the length the server announces) passes the cap, so an endless
// answer neither grows the program nor keeps the idle timer alive. A 2xx
// answer goes to the body sink instead, when there is one. Gives the reader,
// which takes what is left once the reply has finished.
std::function<void()> readCappedBody(QNetworkReply* reply,
                                     const std::shared_ptr<Exchange>& exchange, qint64 bodyLimit,
                                     std::shared_ptr<HTTPBodySink> sink) {
    limitReadBuffer(reply, std::min(bodyLimit + 1, readBufferLimit));
    const auto end = exchangeEnder(exchange, reply);
    const auto sinking = [sink, reply] {
        return sink && isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute));
    };
    // The sink runs inside Qt's signals, which an exception must not cross.
    const auto feedSink = [exchange, end](const auto& call) {
        try {
            call();
        } catch (...) {
            exchange->sinkFailure = std::current_exception();
            end(Exchange::End::refusedBySink);
        }
    };
    const auto takeBody = [exchange, bodyLimit, end, sink, sinking, feedSink, reply] {
        if (exchange->end != Exchange::End::none) {
            if (reply->isOpen())
                reply->skip(reply->bytesAvailable());
            return;
        }
        if (sinking()) {
            const QByteArray bytes = reply->readAll();
            if (!bytes.isEmpty())
                feedSink([&] { sink->take(bytes); });
            return;
        }
        exchange->body += reply->readAll();
        if (exchange->body.size() > bodyLimit)
            end(Exchange::End::tooLarge);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [bodyLimit, end, sink, sinking, feedSink, reply] {
                         const QVariant announced =
                             reply->header(QNetworkRequest::ContentLengthHeader);
                         if (!announced.isValid())
                             return;
                         if (sinking())
                             feedSink([&] { sink->expect(announced.toLongLong()); });
                         else if (announced.toLongLong() > bodyLimit)
                             end(Exchange::End::tooLarge);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, takeBody);
    return takeBody;
}

// The time-outs and the cancellation of one exchange, from its start until
// `stop`: progress either way restarts the idle time-out; the watchdog ends
// an exchange that has gone idle or lasted too long; a cancelled token ends
// it from the event loop.
class ExchangeWatch {
public:
    ExchangeWatch(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange,
                  const HTTPSession& session, const HTTPRequest& request,
                  const CancellationToken& token) {
        const std::shared_ptr<Clock> clock = session.sharedClock();
        exchange->lastProgress = clock->continuous();
        const auto progress = [exchange, clock] {
            exchange->lastProgress = clock->continuous();
        };
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progress);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progress);

        const HTTPTimeouts& limits = session.timeouts();
        const std::optional<Duration> whole =
            request.limitsWholeExchange ? std::optional<Duration>(limits.whole) : std::nullopt;
        m_watching.emplace(watchdog(clock, exchange, QPointer<QNetworkReply>(reply),
                                    request.timeout.value_or(limits.idle), whole,
                                    m_stopWatching.token()));

        m_cancellation = token.onCancel([exchange, target = QPointer<QNetworkReply>(reply)] {
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target.data(),
                [exchange, target] {
                    if (target && exchange->end == Exchange::End::none) {
                        exchange->end = Exchange::End::cancelled;
                        target->abort();
                    }
                },
                Qt::QueuedConnection);
        });
    }

    void stop() {
        m_stopWatching.cancel();
        m_cancellation = {};
    }

private:
    CancellationSource m_stopWatching;
    std::optional<QCoro::Task<void>> m_watching;
    CancellationToken::Registration m_cancellation;
};

} // namespace

HTTPClient::HTTPClient()
    : HTTPClient(std::make_shared<HTTPSession>()) {
}

HTTPClient::HTTPClient(std::shared_ptr<HTTPSession> session, bool retainUntilCleared)
    : m_session(std::move(session))
    , m_diagnostics(std::make_shared<Diagnostics>(retainUntilCleared)) {
}

QString HTTPClient::pathOf(const QUrl& url) {
    const QString path = url.path(QUrl::FullyEncoded);
    return url.isEmpty() || path.isEmpty() ? QStringLiteral("unknown path") : path;
}

QCoro::Task<HTTPResponse> HTTPClient::send(HTTPRequest request, CancellationToken token) const {
    return perform(*this, std::move(request), std::move(token));
}

QCoro::Task<QByteArray> HTTPClient::checked(HTTPRequest request, CancellationToken token) const {
    return performChecked(*this, std::move(request), std::move(token));
}

QCoro::Task<HTTPResponse> HTTPClient::perform(HTTPClient self, HTTPRequest request,
                                              CancellationToken token) {
    const QString path = pathOf(request.url);
    token.throwIfCancelled();
    const ReplyPointer reply = startRequest(*self.m_session->manager(), request);
    const auto exchange = std::make_shared<Exchange>();
    const qint64 bodyLimit = std::max<qint64>(request.maxBodySize, 0);
    const auto takeBody = readCappedBody(reply.get(), exchange, bodyLimit, request.bodySink);
    ExchangeWatch watch(reply.get(), exchange, *self.m_session, request, token);

    co_await qCoro(reply.get()).waitForFinished();
    watch.stop();
    takeBody();

    if (exchange->end == Exchange::End::cancelled || token.isCancelled())
        throw CancellationError();
    if (exchange->end == Exchange::End::refusedBySink)
        std::rethrow_exception(exchange->sinkFailure);
    if (exchange->end == Exchange::End::timedOut)
        self.fail(TransportError(TransportError::Kind::timedOut,
                                 QStringLiteral("The server did not answer in time.")),
                  path);
    if (exchange->end == Exchange::End::tooLarge)
        self.fail(TransportError(TransportError::Kind::other,
                                 QStringLiteral("The server's answer was too large (more than ") +
                                     sizeText(bodyLimit) + QStringLiteral(").")),
                  path);
    co_return self.answerOf(*reply, std::move(exchange->body), request, path);
}

HTTPResponse HTTPClient::answerOf(QNetworkReply& reply, QByteArray body, const HTTPRequest& request,
                                  const QString& path) const {
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (error == QNetworkReply::NoError || isStatusError(error) ||
                             isRefusedRedirect(error, status.toInt()))) {
        HTTPResponse response{std::move(body), status.toInt(), reply.rawHeaderPairs()};
        if (response.status >= 200 && response.status <= 299)
            record(path, std::nullopt);
        else if (request.describeFailure)
            record(path, request.describeFailure(response.status, response.body, path));
        else
            record(path,
                   ErrorPresentation(HTTPFailure(response.status, bodyText(response.body), path)));
        return response;
    }
    // A URL whose scheme Qt cannot speak HTTP to gets no HTTP answer at all.
    if (error == QNetworkReply::NoError || error == QNetworkReply::ProtocolUnknownError) {
        PenlowError noAnswer(QStringLiteral("No HTTP response — check the server URL and retry."));
        record(path, ErrorPresentation(noAnswer, path));
        throw noAnswer;
    }
    TransportError failure = transportError(error);
    if (failure.kind() == TransportError::Kind::cancelled) {
        failure.setOrigin(m_diagnostics.get());
        throw failure;
    }
    fail(std::move(failure), path);
}

void HTTPClient::fail(TransportError error, const QString& path) const {
    error.setOrigin(m_diagnostics.get());
    record(path, ErrorPresentation(error, path));
    throw error;
}

QCoro::Task<QByteArray> HTTPClient::performChecked(HTTPClient self, HTTPRequest request,
                                                   CancellationToken token) {
    const QString path = pathOf(request.url);
    HTTPResponse response = co_await perform(self, std::move(request), std::move(token));
    if (response.status < 200 || response.status > 299)
        throw HTTPFailure(response.status, bodyText(response.body), path);
    co_return std::move(response.body);
}

std::optional<ErrorPresentation> HTTPClient::latestFailure() const {
    std::lock_guard lock(m_diagnostics->lock);
    if (m_diagnostics->failures.empty())
        return std::nullopt;
    return m_diagnostics->failures.back().second;
}

void HTTPClient::clearFailures() const {
    std::lock_guard lock(m_diagnostics->lock);
    m_diagnostics->failures.clear();
}

bool HTTPClient::raised(const std::exception& error) const {
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->origin() == m_diagnostics.get();
}

void HTTPClient::record(const QString& path,
                        const std::optional<ErrorPresentation>& presentation) const {
    if (!presentation && m_diagnostics->retainUntilCleared)
        return;
    {
        std::lock_guard lock(m_diagnostics->lock);
        auto& failures = m_diagnostics->failures;
        std::erase_if(failures, [&](const auto& entry) { return entry.first == path; });
        if (presentation)
            failures.emplace_back(path, *presentation);
        if (failures.size() > failureLimit)
            failures.erase(failures.begin());
    }
    if (presentation)
        presentation->log();
}

} // namespace penlow
