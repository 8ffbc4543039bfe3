/*
 * Signs a member in with a device-code grant. `requestCode` asks the auth service for a code and
 * turns its answer into a checked `DeviceGrant`. `signIn` then polls the token endpoint through
 * `pollOnce` until the member approves, declines or the code expires. `signIn` only binds the
 * instance's clock and `pollOnce` to the `Now`, `Sleep` and `Operation` callables that the static
 * `poll` loop takes. `pollOnce` maps each answer onto a `PollResult` kind, and on success builds a
 * `MemberSession` whose expiry is counted from the clock's current time.
 */
#include "signin/device_login.h"

#include "async/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "server/http_failure.h"
#include "server/meet_api.h"

#include <algorithm>
#include <cmath>

namespace penlow {

namespace {

// Upper bound for a code's lifetime: a longer `expires_in` is clamped to it, and it is also the
// lifetime used when the answer gives none.
constexpr double maximumCodeLifetime = 900;
// Session lifetime used when the token answer gives none, and the cap on one it does give.
constexpr double maximumSessionLifetime = 604'800; // 7 days
// Seconds added to the poll interval on each `slow_down` answer.
constexpr double slowDownStep = 5;
// Floor for the poll interval: a grant interval at or below 1 second is raised to 1.
constexpr double minimumInterval = 1;

const QString expiredMessage =
    QStringLiteral("The sign-in code expired — choose Sign in to request a new code.");

// Joins with exactly one slash: a base path "/api" or "/api/" plus "v1/x" both give "/api/v1/x".
// The path is read fully encoded, so escaped characters keep their escapes when it is set again in
// tolerant mode.
QUrl appendingPathComponent(const QUrl& base, const QString& component) {
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QUrl url = base;
    url.setPath(path + component, QUrl::TolerantMode);
    return url;
}

// Optional fields are read only from a non-empty object; any other answer keeps the defaults.
bool isNonEmptyObject(const JSON& value) {
    return value.kind() == JSON::Kind::object && !value.object().empty();
}

} // namespace

QUrl DeviceLogin::defaultAuthURL() {
    return QUrl(QStringLiteral("https://auth.corvane.com"));
}

QUrl DeviceLogin::builtInDevicePage() {
    return QUrl(QStringLiteral("https://auth.corvane.com/device"));
}

DeviceLogin::DeviceLogin(QUrl authURL, QString clientName, HTTPClient http)
    : DeviceLogin(std::move(authURL), std::move(clientName), http, http.session()->sharedClock()) {
}

DeviceLogin::DeviceLogin(QUrl authURL, QString clientName, HTTPClient http,
                         std::shared_ptr<Clock> clock)
    : m_authURL(std::move(authURL))
    , m_clientName(std::move(clientName))
    , m_http(std::move(http))
    , m_clock(std::move(clock)) {
    // The device code and the member's new session travel over this address.
    MeetAPI::validateURL(m_authURL);
}

// Every call to the auth service is a JSON POST to the auth URL plus `path`, with a 60-second
// timeout.
HTTPRequest DeviceLogin::post(const QString& path, const JSON::Object& body) const {
    HTTPRequest request;
    request.url = appendingPathComponent(m_authURL, path);
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.setHeader("Content-Type", "application/json");
    request.body = JSON(body).serialized();
    return request;
}

QCoro::Task<DeviceGrant> DeviceLogin::requestCode(CancellationToken token) const {
    const HTTPRequest request = post(QStringLiteral("v1/auth/device/code"),
                                     JSON::Object{{QStringLiteral("client_name"), m_clientName}});
    // Copied before the await, so the host check after it reads this copy rather than a member of
    // the object.
    const QUrl authURL = m_authURL;
    const QByteArray body = co_await m_http.checked(request, token);
    const JSON answer = JSON::parse(body);

    // Precedence: the complete verification URI, then the plain one, then the built-in page.
    // Either URI is parsed strictly and must be HTTPS on the auth URL's own host, or the grant is
    // refused.
    QUrl page = builtInDevicePage();
    if (auto complete = answer["verification_uri_complete"].string())
        page = QUrl(*complete, QUrl::StrictMode);
    else if (auto plain = answer["verification_uri"].string())
        page = QUrl(*plain, QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host() != authURL.host())
        throw PenlowError(
            QStringLiteral("The sign-in response has an unexpected verification URL — "
                           "confirm the auth service configuration before retrying."));

    // An absent interval keeps 5 seconds and is exempt from the check below.
    double expiresIn = maximumCodeLifetime;
    double interval = 5;
    bool intervalGiven = false;
    if (isNonEmptyObject(answer)) {
        if (auto value = answer["expires_in"].number())
            expiresIn = *value;
        if (auto value = answer["interval"].number()) {
            interval = *value;
            intervalGiven = true;
        }
    }
    // A non-positive lifetime is always refused; a non-positive interval is refused only when the
    // service sent it.
    if (expiresIn <= 0 || (intervalGiven && interval <= 0))
        throw PenlowError(
            QStringLiteral("The sign-in code is already expired — request a fresh code."));

    DeviceGrant grant;
    grant.deviceCode = answer.requiredString(QStringLiteral("device_code"));
    grant.userCode = answer.requiredString(QStringLiteral("user_code"));
    grant.verificationURL = page;
    // Clamped, e.g. 1800 becomes 900; the interval is kept as sent, and `poll` applies its floor.
    grant.expiresIn = std::min(expiresIn, maximumCodeLifetime);
    grant.interval = interval;
    co_return grant;
}

QCoro::Task<PollResult> DeviceLogin::pollOnce(DeviceGrant grant, CancellationToken token) const {
    const HTTPRequest request =
        post(QStringLiteral("v1/auth/device/token"),
             JSON::Object{{QStringLiteral("device_code"), grant.deviceCode},
                          {QStringLiteral("grant_type"),
                           QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")}});
    const std::shared_ptr<Clock> clock = m_clock;
    const HTTPResponse response = co_await m_http.send(request, token);
    const JSON answer = JSON::parse(response.body);

    // The `error` field is read before the status, so an error body on a 4xx answer becomes a poll
    // result instead of an `HTTPFailure`. An unknown error code throws with the code in the
    // message.
    if (isNonEmptyObject(answer)) {
        if (auto error = answer["error"].string()) {
            if (*error == QLatin1String("authorization_pending"))
                co_return PollResult::pending();
            if (*error == QLatin1String("slow_down"))
                co_return PollResult::slowDown();
            if (*error == QLatin1String("expired_token"))
                co_return PollResult::expired();
            if (*error == QLatin1String("access_denied"))
                co_return PollResult::denied();
            throw PenlowError(QStringLiteral("Sign-in refused: ") + *error +
                              QStringLiteral(" — request a new code or ask your organisation "
                                             "administrator to restore member access."));
        }
    }
    if (response.status < 200 || response.status > 299)
        throw HTTPFailure(response.status, QStringLiteral("Device sign-in failed"),
                          QStringLiteral("unknown path"));

    // `session_token` is preferred, with `access_token` as the fallback, and the token must pass
    // `isMemberToken`.
    std::optional<QString> sessionToken = answer["session_token"].string();
    if (!sessionToken)
        sessionToken = answer["access_token"].string();
    if (!sessionToken || !MemberSession::isMemberToken(*sessionToken))
        throw PenlowError(QStringLiteral(
            "Sign-in did not return a cses_ member session — verify the device-token response "
            "field with corvane-auth; organisation API keys cannot host calls."));

    double lifetime = maximumSessionLifetime;
    // A non-positive `expires_in` counts as an expired code; otherwise it is capped at 7 days. For
    // example, 3600 gives an expiry of now plus 3,600,000 ms.
    if (auto value = answer["expires_in"].number()) {
        if (*value <= 0)
            co_return PollResult::expired();
        lifetime = std::min(*value, maximumSessionLifetime);
    }

    // Top-level `email` first, then `user.email`; the session's email stays empty when neither is
    // a string.
    std::optional<QString> email = answer["email"].string();
    if (!email)
        email = answer["user"]["email"].string();

    MemberSession session;
    session.token = *sessionToken;
    session.email = email;
    session.expiresAt = clock->now().addMSecs(static_cast<qint64>(std::llround(lifetime * 1000)));
    co_return PollResult::success(std::move(session));
}

QCoro::Task<MemberSession> DeviceLogin::signIn(DeviceGrant grant, CancellationToken token) const {
    const std::shared_ptr<Clock> clock = m_clock;
    // The lambdas capture this copy and the clock by value, so none of them refers to `this`.
    const DeviceLogin login = *this;
    Now now = [clock] {
        return toSeconds(clock->uptime());
    };
    Sleep sleep = [clock, token](double duration) {
        return clock->sleep(seconds(duration), token);
    };
    Operation operation = [login, grant, token] {
        return login.pollOnce(grant, token);
    };
    co_return co_await poll(grant, std::move(now), std::move(sleep), std::move(operation), token);
}

QCoro::Task<MemberSession> DeviceLogin::poll(DeviceGrant grant, Now now, Sleep sleep,
                                             Operation operation, CancellationToken token) {
    // The deadline is taken from `now()` once, at the start, plus the grant's lifetime.
    const double deadline = now() + grant.expiresIn;
    if (!(now() < deadline))
        throw PenlowError(expiredMessage);
    double interval = grant.interval <= minimumInterval ? minimumInterval : grant.interval;
    for (;;) {
        token.throwIfCancelled();
        // The sleep never runs past the deadline and is never negative. With an interval of 5 and
        // 3 seconds left, it sleeps 3, and the check below then throws the expiry message.
        co_await sleep(std::max(0.0, std::min(interval, deadline - now())));
        if (!(now() < deadline))
            throw PenlowError(expiredMessage);
        std::optional<PollResult> result;
        try {
            // A timeout is the only transport error tolerated: it doubles the interval, leaves
            // `result` empty and lets the loop retry. Every other transport error propagates.
            result = co_await operation();
        } catch (const TransportError& error) {
            if (error.kind() != TransportError::Kind::timedOut)
                throw;
            interval *= 2;
        }
        if (result) {
            switch (result->kind) {
            case PollResult::Kind::success:
                co_return std::move(*result->session);
            case PollResult::Kind::pending:
                break;
            case PollResult::Kind::slowDown:
                interval += slowDownStep;
                break;
            case PollResult::Kind::expired:
                throw PenlowError(expiredMessage);
            case PollResult::Kind::denied:
                throw PenlowError(QStringLiteral(
                    "Sign-in was declined — choose Sign in and approve the new code in your "
                    "browser."));
            }
        }
        // Checked again after the operation, since the request itself uses up time before the next
        // sleep.
        if (!(now() < deadline))
            throw PenlowError(expiredMessage);
    }
}

} // namespace penlow
