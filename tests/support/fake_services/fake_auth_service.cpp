/*
 * A fake device-authorization service mounted on a FakeServer. code() issues numbered device and
 * user codes and records them. token() checks each poll and answers with the next scripted Step,
 * or "pending" once the script runs out. A code is spent once a poll ends in expiry, denial or
 * approval. The mutex guards the state that the test's setters and the request handlers share.
 */
#include "fake_services/fake_auth_service.h"

#include <algorithm>

namespace penlow::fake {

namespace {

const char* const deviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

FakeResponse oauthError(int status, const std::string& error) {
    return FakeResponse::json(status, {{"error", error}});
}

// Returns the refusal for a request that no real client would send.
std::optional<FakeResponse> badRequest(const RecordedRequest& request) {
    // Credential headers, a Content-Type other than exactly "application/json" (so
    // "application/json; charset=utf-8" fails), or any query string all give invalid_request.
    if (request.hasHeader("Authorization") || request.hasHeader("Cookie") ||
        request.hasHeader("x-session-token"))
        return oauthError(400, "invalid_request");
    if (request.header("Content-Type") != "application/json")
        return oauthError(400, "invalid_request");
    if (!request.query.empty())
        return oauthError(400, "invalid_request");
    return std::nullopt;
}

// "http://127.0.0.1:1234" -> "127.0.0.1".
std::string hostOf(const std::string& origin) {
    // Expects the origin to have both a scheme and a port, since the last ':' is taken as the
    // start of the port.
    const std::size_t start = origin.find("://") + 3;
    return origin.substr(start, origin.rfind(':') - start);
}

// True only for a key that is present and holds a non-empty string.
bool isString(const nlohmann::json& body, const char* key) {
    return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
}

} // namespace

// The routes capture this, so the service must outlive any request the server dispatches to them.
// The origin is read once, here.
FakeAuthService::FakeAuthService(FakeServer& server, std::string basePath)
    : m_basePath(std::move(basePath))
    , m_origin(server.origin()) {
    server.route("POST", codePath(),
                 [this](const RecordedRequest& request, const auto&) { return code(request); });
    server.route("POST", tokenPath(),
                 [this](const RecordedRequest& request, const auto&) { return token(request); });
}

std::string FakeAuthService::authURL() const {
    return m_origin + m_basePath;
}

// Appends to the queue, so several script calls queue their steps in order.
void FakeAuthService::script(std::vector<Step> steps) {
    std::lock_guard lock(m_mutex);
    m_steps.insert(m_steps.end(), steps.begin(), steps.end());
}

void FakeAuthService::setSession(Session session) {
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
}

void FakeAuthService::setCodeTimes(std::optional<double> expiresIn,
                                   std::optional<double> interval) {
    std::lock_guard lock(m_mutex);
    m_expiresIn = expiresIn;
    m_interval = interval;
}

// After this call the default https URIs are off for good, and a nullopt argument leaves that
// field out of the answer.
void FakeAuthService::setVerification(std::optional<std::string> uri,
                                      std::optional<std::string> complete) {
    std::lock_guard lock(m_mutex);
    m_defaultVerification = false;
    m_uri = std::move(uri);
    m_complete = std::move(complete);
}

std::vector<FakeAuthService::Code> FakeAuthService::codes() const {
    std::lock_guard lock(m_mutex);
    return m_codes;
}

int FakeAuthService::polls() const {
    std::lock_guard lock(m_mutex);
    return m_polls;
}

FakeResponse FakeAuthService::code(const RecordedRequest& request) {
    if (auto refusal = badRequest(request))
        return *refusal;
    const nlohmann::json body = request.json();
    // The body must be an object with exactly one key, client_name, holding a non-empty string.
    if (!body.is_object() || body.size() != 1 || !isString(body, "client_name"))
        return oauthError(400, "invalid_request");

    std::lock_guard lock(m_mutex);
    // Numbering is 1-based over the codes issued so far: the third request yields "device-3" and a
    // user code ending in 3.
    const int number = static_cast<int>(m_codes.size()) + 1;
    Code issued{"device-" + std::to_string(number), "WDJB-MJH" + std::to_string(number),
                body["client_name"].get<std::string>()};
    m_codes.push_back(issued);

    nlohmann::json answer = {{"device_code", issued.deviceCode}, {"user_code", issued.userCode}};
    // The page lives on the service's host; the fake itself serves plain
    // HTTP, but a real device page is always HTTPS.
    const std::string host = hostOf(m_origin);
    if (m_defaultVerification) {
        answer["verification_uri"] = "https://" + host + "/device";
        answer["verification_uri_complete"] =
            "https://" + host + "/device?user_code=" + issued.userCode;
    } else {
        if (m_uri)
            answer["verification_uri"] = *m_uri;
        if (m_complete)
            answer["verification_uri_complete"] = *m_complete;
    }
    if (m_expiresIn)
        answer["expires_in"] = *m_expiresIn;
    if (m_interval)
        answer["interval"] = *m_interval;
    return FakeResponse::json(200, answer);
}

FakeResponse FakeAuthService::token(const RecordedRequest& request) {
    if (auto refusal = badRequest(request))
        return *refusal;
    const nlohmann::json body = request.json();
    // Exactly two keys, both non-empty strings; any extra key is invalid_request.
    if (!body.is_object() || body.size() != 2 || !isString(body, "device_code") ||
        !isString(body, "grant_type"))
        return oauthError(400, "invalid_request");
    if (body["grant_type"] != deviceGrantType)
        return oauthError(400, "unsupported_grant_type");

    std::lock_guard lock(m_mutex);
    // The count includes polls for unknown or spent codes, since it goes up before those checks.
    ++m_polls;
    const std::string deviceCode = body["device_code"].get<std::string>();
    const bool known = std::any_of(m_codes.begin(), m_codes.end(),
                                   [&](const Code& code) { return code.deviceCode == deviceCode; });
    const bool used =
        std::find(m_usedCodes.begin(), m_usedCodes.end(), deviceCode) != m_usedCodes.end();
    // Refusing an unknown or spent code takes no step from the script.
    if (!known || used)
        return oauthError(400, "invalid_grant");

    Step step = Step::pending;
    if (!m_steps.empty()) {
        step = m_steps.front();
        m_steps.pop_front();
    }
    switch (step) {
    case Step::pending:
        return oauthError(400, "authorization_pending");
    case Step::slowDown:
        return oauthError(400, "slow_down");
    case Step::expired:
        // Expiry and denial spend the code, so any later poll with it gets invalid_grant.
        m_usedCodes.push_back(deviceCode);
        return oauthError(400, "expired_token");
    case Step::denied:
        m_usedCodes.push_back(deviceCode);
        return oauthError(400, "access_denied");
    case Step::approve:
        break;
    }
    // Approval spends the code as well. email and expires_in appear only when the session sets
    // them.
    m_usedCodes.push_back(deviceCode);
    nlohmann::json answer = {{"session_token", m_session.token}, {"token_type", "session"}};
    if (m_session.email)
        answer["email"] = *m_session.email;
    if (m_session.expiresIn)
        answer["expires_in"] = *m_session.expiresIn;
    return FakeResponse::json(200, answer);
}

} // namespace penlow::fake
