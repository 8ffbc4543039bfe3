#pragma once

#include "async/cancellation.h"
#include "signin/device_grant.h"
#include "server/http_client.h"
#include "signin/member_session.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace penlow {

class Clock;

/// The outcome of one poll of the token endpoint.
struct PollResult {
    enum class Kind { success, pending, slowDown, expired, denied };
    Kind kind;
    /// Set for `success` only.
    std::optional<MemberSession> session;

    static PollResult success(MemberSession session) { return {Kind::success, std::move(session)}; }
    static PollResult pending() { return {Kind::pending, std::nullopt}; }
    static PollResult slowDown() { return {Kind::slowDown, std::nullopt}; }
    static PollResult expired() { return {Kind::expired, std::nullopt}; }
    static PollResult denied() { return {Kind::denied, std::nullopt}; }

    friend bool operator==(const PollResult& a, const PollResult& b) = default;
};

/// Device-code sign-in (OAuth 2.0 device authorization grant) against the
/// auth service: ask for a code, let the member approve it in the browser,
/// poll until a member session ("cses_" token) comes back. Holds no state
/// between calls; nothing is stored here.
class DeviceLogin {
public:
    /// Seconds on some monotonic clock.
    using Now = std::function<double()>;
    /// Sleeps that many seconds; may throw (CancellationError).
    using Sleep = std::function<QCoro::Task<void>(double)>;
    /// One poll.
    using Operation = std::function<QCoro::Task<PollResult>()>;

    /// The auth service the application signs in against.
    static QUrl defaultAuthURL();
    /// The auth service's own device page, used when a code answer names none.
    static QUrl builtInDevicePage();

    /// A sign-in against `authURL` (paths are appended to it), which must be
    /// HTTPS, or HTTP on a loopback host, with no user, query or fragment;
    /// throws PenlowError otherwise. Polls sleep on, and sessions expire by,
    /// the clock of the HTTP client's session.
    DeviceLogin(QUrl authURL, QString clientName, HTTPClient http);
    /// As above, with the clock given.
    DeviceLogin(QUrl authURL, QString clientName, HTTPClient http, std::shared_ptr<Clock> clock);

    const QUrl& authURL() const { return m_authURL; }
    const QString& clientName() const { return m_clientName; }
    const HTTPClient& http() const { return m_http; }

    /// Asks for a device code. Throws HTTPFailure for a non-2xx answer,
    /// TransportError, DecodingError, PenlowError for an unusable answer.
    QCoro::Task<DeviceGrant> requestCode(CancellationToken token = {}) const;
    /// One poll of the token endpoint.
    QCoro::Task<PollResult> pollOnce(DeviceGrant grant, CancellationToken token = {}) const;
    /// Polls until the member approves; throws when the member declines, the
    /// code expires, the service refuses, or `token` is cancelled.
    QCoro::Task<MemberSession> signIn(DeviceGrant grant, CancellationToken token = {}) const;

    /// The polling loop: waits one interval (at least 1 s) before each poll,
    /// never past the code's deadline; `slowDown` adds 5 s to the interval and
    /// a timed-out poll doubles it.
    static QCoro::Task<MemberSession> poll(DeviceGrant grant, Now now, Sleep sleep,
                                           Operation operation, CancellationToken token = {});

private:
    HTTPRequest post(const QString& path, const JSON::Object& body) const;

    QUrl m_authURL;
    QString m_clientName;
    HTTPClient m_http;
    std::shared_ptr<Clock> m_clock;
};

} // namespace penlow
