/*
 * Builds and sends every meet server request. `call` checks the path, joins it under the base
 * address's "/api/v1/meetings", asks the token provider once for a session token, sends through
 * the HTTP client's checked path and decodes the JSON answer. `create` and `begin` are built on
 * `call`. `begin` reads the consent notice, then runs start, acknowledgement, host session and
 * recording request in that order, skipping each step the caller reports as done. Each public
 * method passes a by-value copy of the MeetAPI into a free coroutine, so the coroutine never
 * refers to `this` while suspended.
 */
#include "server/meet_api.h"

#include "base/error.h"
#include "server/http_failure.h"

namespace penlow {

namespace {

// Every refusal in validateURL uses this one message, whichever rule failed.
const QString invalidAddress = QStringLiteral(
    "The organisation address is invalid — enter the secure meet address for your organisation.");

// Every path segment must name something: an empty one would make "//", and a
// dot segment would let a server or proxy resolve the request elsewhere.
bool hasUnsafeSegment(const QString& path) {
    // Segment 0 is the empty text before the leading "/", so the check starts at 1. For example,
    // "/abc/%2E%2E" splits into "", "abc" and "%2E%2E"; the last decodes to ".." and is refused. A
    // trailing "/" gives an empty last segment and is refused too.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < segments.size(); ++i) {
        // Each segment is decoded before the comparison, so percent-encoded dots are caught as
        // well as literal ones.
        const QString decoded = QUrl::fromPercentEncoding(segments[i].toUtf8());
        if (decoded.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            return true;
    }
    return false;
}

QUrl meetingsURL(const QUrl& base, const QString& path) {
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QUrl url = base;
    // The joined path is fully encoded text, so in tolerant mode the escapes from pathSegment are
    // read as escapes.
    url.setPath(basePath + QStringLiteral("/api/v1/meetings") + path, QUrl::TolerantMode);
    return url;
}

QCoro::Task<JSON> performCall(MeetAPI api, QString path, QByteArray method,
                              std::optional<JSON::Object> body, CancellationToken token) {
    // An empty path addresses the meetings collection itself. Any other path is refused before a
    // token is fetched or anything is sent, unless it starts with "/" and passes the segment
    // check.
    if (!path.isEmpty() && (!path.startsWith(QLatin1Char('/')) || hasUnsafeSegment(path)))
        throw PenlowError(QStringLiteral("The server sent an id that cannot be used in a request "
                                         "— check the server version and retry."));
    const QUrl url = meetingsURL(api.baseURL(), path);
    token.throwIfCancelled();
    QString sessionToken;
    // With no provider the token stays empty, so the request takes the missing-session branch
    // below.
    if (api.tokenProvider())
        sessionToken = co_await api.tokenProvider()();
    // A missing token becomes a local 401 HTTPFailure carrying the request path. It is logged and
    // thrown without any request being sent, so callers can handle it the same way as a server
    // refusal.
    if (sessionToken.isEmpty()) {
        HTTPFailure failure(401, QStringLiteral("No current member session"),
                            HTTPClient::pathOf(url));
        ErrorPresentation(failure).log();
        throw failure;
    }
    HTTPRequest request;
    request.url = url;
    request.method = method;
    request.timeout = std::chrono::seconds(60);
    request.setHeader("x-session-token", sessionToken.toUtf8());
    // Only a request with a body gets the JSON content type; an absent body sends neither header
    // nor body.
    if (body) {
        request.setHeader("Content-Type", "application/json");
        request.body = JSON(std::move(*body)).serialized();
    }
    const QByteArray answer = co_await api.http().checked(std::move(request), std::move(token));
    // An empty answer returns a null JSON value instead of being handed to the parser.
    if (answer.isEmpty())
        co_return JSON();
    co_return JSON::parse(answer);
}

QCoro::Task<QString> performCreate(MeetAPI api, QString title, QString counterpart, QString project,
                                   CancellationToken token) {
    // A whitespace-only title or counterpart counts as empty, and the refusal comes before any
    // request.
    if (title.trimmed().isEmpty() || counterpart.trimmed().isEmpty())
        throw PenlowError(QStringLiteral("The call name and counterpart are required — fill in "
                                         "both before starting."));
    JSON::Object body{
        {QStringLiteral("title"), JSON(title)},
        {QStringLiteral("counterpart"), JSON(counterpart)},
        {QStringLiteral("kind"), JSON("penlow")},
        {QStringLiteral("disclosure_acked"), JSON(true)},
        {QStringLiteral("capture_source"), JSON("desktop")},
    };
    // An empty project leaves "project_slug" out of the body entirely.
    if (!project.isEmpty())
        body.emplace(QStringLiteral("project_slug"), JSON(project));
    const JSON answer = co_await api.call(QString(), "POST", std::move(body), std::move(token));
    co_return answer["meeting"].requiredString(QStringLiteral("id"));
}

QCoro::Task<MeetAPI::BeginResult> performBegin(MeetAPI api, QString meeting, bool started,
                                               bool acknowledged, std::optional<QString> session,
                                               std::optional<QString> recording,
                                               MeetAPI::ProgressHandler progress,
                                               CancellationToken token) {
    // The meeting id is encoded as one segment, so an id containing "/" or "?" cannot change which
    // resource each step addresses.
    const QString root = QLatin1Char('/') + MeetAPI::pathSegment(meeting);
    // The consent notice is read on every call, even when all later steps are skipped. Without an
    // object notice and a numeric version, begin stops before any POST.
    const JSON consent =
        co_await api.call(root + QStringLiteral("/consent"), "GET", std::nullopt, token);
    const std::optional<double> version = consent["notice"]["version"].number();
    if (consent["notice"].kind() != JSON::Kind::object || !version)
        throw PenlowError(QStringLiteral("The recording notice is missing — restore the server "
                                         "notice before starting."));

    // Each completed step's progress is awaited before the next request. For example, with started
    // true, acknowledged false, a given session and no recording, it sends only the consent GET,
    // the ack POST and the recording POST, reporting acknowledged and then requested.
    if (!started) {
        co_await api.call(root + QStringLiteral("/start"), "POST", std::nullopt, token);
        if (progress)
            co_await progress(BeginProgress::started());
    }
    if (!acknowledged) {
        // The acknowledgement sends back the version number just read from the notice.
        JSON::Object body{{QStringLiteral("version"), JSON(*version)}};
        co_await api.call(root + QStringLiteral("/consent/ack"), "POST", std::move(body), token);
        if (progress)
            co_await progress(BeginProgress::acknowledged());
    }
    if (!session) {
        JSON::Object body{{QStringLiteral("role"), JSON("host")}};
        const JSON answer =
            co_await api.call(root + QStringLiteral("/sessions"), "POST", std::move(body), token);
        session = answer["session"].requiredString(QStringLiteral("id"));
        if (progress)
            co_await progress(BeginProgress::joined(*session));
    }
    if (!recording) {
        JSON::Object body{{QStringLiteral("action"), JSON("request")},
                          {QStringLiteral("capture_protocol"), JSON(2)}};
        const JSON answer =
            co_await api.call(root + QStringLiteral("/recording"), "POST", std::move(body), token);
        recording = answer["recording"].requiredString(QStringLiteral("id"));
        if (progress)
            co_await progress(BeginProgress::requested(*recording));
    }
    // Both optionals hold values here, each either given by the caller or filled by its own step.
    co_return MeetAPI::BeginResult{*session, *recording};
}

} // namespace

MeetAPI::MeetAPI(QUrl baseURL, TokenProvider tokenProvider, HTTPClient http)
    : m_baseURL(std::move(baseURL))
    , m_tokenProvider(std::move(tokenProvider))
    , m_http(std::move(http)) {
    // The constructor validates the address, so no MeetAPI exists with an address that failed
    // validateURL.
    validateURL(m_baseURL);
}

void MeetAPI::validateURL(const QUrl& url) {
    // An invalid or host-less address, or one carrying a user, password, query or fragment, is
    // refused.
    if (!url.isValid() || url.host().isEmpty() || !url.userName().isEmpty() ||
        !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
        throw PenlowError(invalidAddress);
    // An "@" with an empty user still hands credentials-shaped text to the host.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        throw PenlowError(invalidAddress);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return;
    throw PenlowError(invalidAddress);
}

bool MeetAPI::isLoopbackHost(const QString& host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

QString MeetAPI::pathSegment(const QString& id) {
    // No characters are exempted from encoding, so for example "a/b c" becomes "a%2Fb%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<JSON> MeetAPI::call(QString path, QByteArray method, std::optional<JSON::Object> body,
                                CancellationToken token) const {
    return performCall(*this, std::move(path), std::move(method), std::move(body),
                       std::move(token));
}

QCoro::Task<QString> MeetAPI::create(QString title, QString counterpart, QString project,
                                     CancellationToken token) const {
    return performCreate(*this, std::move(title), std::move(counterpart), std::move(project),
                         std::move(token));
}

QCoro::Task<MeetAPI::BeginResult> MeetAPI::begin(QString meeting, bool started, bool acknowledged,
                                                 std::optional<QString> session,
                                                 std::optional<QString> recording,
                                                 ProgressHandler progress,
                                                 CancellationToken token) const {
    return performBegin(*this, std::move(meeting), started, acknowledged, std::move(session),
                        std::move(recording), std::move(progress), std::move(token));
}

} // namespace penlow
