#pragma once

#include "fake_services/fake_server.h"

#include <optional>

namespace penlow::fake {

/// The auth service's device-code sign-in on a FakeServer: "v1/auth/device/code"
/// hands out codes, "v1/auth/device/token" answers polls from a script of
/// what the member does. Strict like a real service: a wrong method, content
/// type or body, an unknown or already used device code, a cookie, an
/// Authorization header or a session token is a 400.
class FakeAuthService {
public:
    /// What the member (or the service) does by the time of one poll.
    enum class Step {
        pending,  ///< not yet approved: "authorization_pending"
        slowDown, ///< polled too fast: "slow_down"
        expired,  ///< the code ran out: "expired_token"
        denied,   ///< the member declined: "access_denied"
        approve,  ///< approved: the session comes back and the code is used up
    };

    /// The session handed out on approval.
    struct Session {
        std::string token = "cses_fake-member-token";
        std::optional<std::string> email = "member@example.com";
        std::optional<double> expiresIn = 86400;
    };

    /// Serves the auth endpoints under `basePath` (empty or "/..." without a
    /// trailing slash) on `server`.
    explicit FakeAuthService(FakeServer& server, std::string basePath = "");

    /// "<origin><basePath>", the address the client is given.
    std::string authURL() const;
    /// The raw paths of the two endpoints.
    std::string codePath() const { return m_basePath + "/v1/auth/device/code"; }
    std::string tokenPath() const { return m_basePath + "/v1/auth/device/token"; }

    /// Answers to the next polls, in order; once they run out every poll is
    /// `pending` (the member has not acted yet).
    void script(std::vector<Step> steps);
    void setSession(Session session);
    /// Lifetime and interval written into code answers; none leaves the field out.
    void setCodeTimes(std::optional<double> expiresIn, std::optional<double> interval);
    /// The verification page written into code answers; by default
    /// "https://<server host>/device" (complete: with "?user_code=").
    void setVerification(std::optional<std::string> uri, std::optional<std::string> complete);

    /// Codes handed out so far, oldest first.
    struct Code {
        std::string deviceCode;
        std::string userCode;
        std::string clientName;
    };
    std::vector<Code> codes() const;
    /// Polls answered so far (any outcome).
    int polls() const;

private:
    FakeResponse code(const RecordedRequest& request);
    FakeResponse token(const RecordedRequest& request);

    std::string m_basePath;
    std::string m_origin;

    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    Session m_session;
    std::optional<double> m_expiresIn = 900;
    std::optional<double> m_interval = 5;
    std::optional<std::string> m_uri;
    std::optional<std::string> m_complete;
    bool m_defaultVerification = true;
    std::vector<Code> m_codes;
    std::vector<std::string> m_usedCodes;
    int m_polls = 0;
};

} // namespace penlow::fake
