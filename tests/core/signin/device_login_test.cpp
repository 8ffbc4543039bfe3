/*
 * Tests device sign-in: requesting a code, polling for the token until approval, decline, expiry
 * or the deadline, and saving the session. Most tests run a DeviceLogin against a fake auth
 * service over loopback HTTP on a manual clock. DrivenSignIn runs the sign-in coroutine and, each
 * time it sleeps, records the wait and moves the clock to its end, so waits are checked exactly
 * without real time passing. The loop test replaces clock and poll with plain functions. The last
 * fixture walks the whole road to the keyring and checks that only an approved member session is
 * stored.
 */
#include "signin/device_login.h"

#include "base/error.h"
#include "fake_services/fake_auth_service.h"
#include "keyring_fixture.h"
#include "platform/secret_store.h"
#include "server/http_failure.h"
#include "signin/session_keychain.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::messageOf;
using Step = fake::FakeAuthService::Step;

namespace {

// Shared by the expired, deadline and loop cases.
const QString expiredMessage =
    QStringLiteral("The sign-in code expired — choose Sign in to request a new code.");
const QString declinedMessage = QStringLiteral(
    "Sign-in was declined — choose Sign in and approve the new code in your browser.");

/// A sign-in running on the manual clock: each time the loop sleeps, the
/// wait is recorded and the clock moved to its end; polls go over real
/// loopback HTTP in between.
struct DrivenSignIn {
    // Seconds of each sleep, in the order the loop slept.
    std::vector<double> waits;
    // Set when signIn returns. Otherwise error holds what it threw.
    std::optional<MemberSession> session;
    std::exception_ptr error;
    // Set only after session or error, so a true value means the outcome is final.
    bool done = false;

    // The parameters are taken by value, so the coroutine frame holds its own copies. `state` must
    // outlive the task. Catching everything keeps a failure out of the coroutine so the test can
    // read it.
    static QCoro::Task<void> run(DeviceLogin login, DeviceGrant grant, CancellationToken token,
                                 DrivenSignIn* state) {
        try {
            state->session = co_await login.signIn(grant, token);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    // Each round spins until the coroutine ends or sleeps, then advances by that sleep. It gives
    // up when spinning times out or after maxWaits rounds, leaving done false for the caller to
    // catch. Example: with interval 5 and an approval on the third poll, the waits are 5, 5, 5.
    void drive(test::ManualClock& clock, int maxWaits = 50) {
        while (!done && maxWaits-- > 0) {
            if (!test::spinUntil([&] { return done || clock.sleeperCount() > 0; }))
                return;
            if (done)
                return;
            // Only one sleeper is expected at a time: the loop waits before each poll.
            const Duration wait = clock.pendingSleeps().front();
            waits.push_back(toSeconds(wait));
            clock.advance(wait);
        }
    }
    // Empty when there is no error. An exception not derived from Error propagates from here.
    QString errorMessage() const {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const Error& failure) {
            return failure.localizedDescription();
        }
    }
};

// One fake server and auth service per test. The manual clock is shared with each DeviceLogin
// built by login().
class SignInTest : public ::testing::Test {
protected:
    fake::FakeServer server;
    fake::FakeAuthService auth{server};
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    HTTPClient http;

    // A new DeviceLogin each call. The client name is the one the code request test expects as
    // client_name.
    DeviceLogin login() const {
        return DeviceLogin(QUrl(QString::fromStdString(auth.authURL())),
                           QStringLiteral("corvane-penlow"), http, clock);
    }
    // The task lives in this frame while drive runs, which keeps the coroutine alive as it writes
    // to `state`.
    DrivenSignIn signInDriven(const DeviceGrant& grant, CancellationToken token = {}) {
        DrivenSignIn state;
        auto task = DrivenSignIn::run(login(), grant, token, &state);
        state.drive(*clock);
        EXPECT_TRUE(state.done);
        return state;
    }
    void scriptCodeAnswer(const nlohmann::json& body) {
        server.script("POST", auth.codePath(), fake::FakeResponse::json(200, body));
    }
    void scriptTokenAnswer(fake::FakeResponse response) {
        server.script("POST", auth.tokenPath(), std::move(response));
    }
    // The times are set before requesting, so the grant carries them.
    DeviceGrant grant(double expiresIn = 900, double interval = 5) {
        auth.setCodeTimes(expiresIn, interval);
        return test::run(login().requestCode());
    }
};

// Two pending answers and an approval: three polls, each after a 5 s wait.
TEST_F(SignInTest, ApprovalAfterPendingPollsYieldsTheSessionAndPollingStops) {
    auth.script({Step::pending, Step::pending, Step::approve});
    const DeviceGrant code = grant();
    EXPECT_EQ(code.deviceCode, QStringLiteral("device-1"));
    EXPECT_EQ(code.userCode, QStringLiteral("WDJB-MJH1"));
    EXPECT_EQ(code.verificationURL.toString(),
              QStringLiteral("https://127.0.0.1/device?user_code=WDJB-MJH1"));
    EXPECT_EQ(code.expiresIn, 900);
    EXPECT_EQ(code.interval, 5);

    const DrivenSignIn result = signInDriven(code);
    ASSERT_TRUE(result.session) << result.errorMessage().toStdString();
    EXPECT_EQ(result.waits, (std::vector<double>{5, 5, 5}));
    EXPECT_EQ(result.session->token, QStringLiteral("cses_fake-member-token"));
    EXPECT_EQ(result.session->email, QStringLiteral("member@example.com"));
    // The clock stood at 15 s past the start when the session came, and it has not moved since.
    EXPECT_EQ(result.session->expiresAt, clock->now().addSecs(86400));

    // Advancing a minute after the sign-in ended must bring no further poll.
    clock->advance(seconds(60));
    EXPECT_EQ(auth.polls(), 3);
    const auto requests = server.requests();
    // One code request and three token polls.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].line(), "POST /v1/auth/device/code");
    EXPECT_EQ(requests[0].json(), nlohmann::json({{"client_name", "corvane-penlow"}}));
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
    EXPECT_EQ(requests[1].line(), "POST /v1/auth/device/token");
    EXPECT_EQ(requests[1].json(),
              nlohmann::json({{"device_code", "device-1"},
                              {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
}

// Each slow_down adds 5 to the interval: 5, then 10 after the first, then 10 again after pending,
// then 15 after the second slow_down.
TEST_F(SignInTest, SlowDownWidensEveryLaterWait) {
    auth.script({Step::slowDown, Step::pending, Step::slowDown, Step::approve});
    const DrivenSignIn result = signInDriven(grant(900, 5));
    ASSERT_TRUE(result.session);
    EXPECT_EQ(result.waits, (std::vector<double>{5, 10, 10, 15}));
}

// Deadline trace: lifetime 12 and interval 5 give polls at 5 and 10, then a 2 s wait to 12 and no
// third poll.
TEST_F(SignInTest, EndsWithTheServicesVerdictOrAtTheDeadline) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double expiresIn;
        std::vector<double> waits;
        QString message;
        int polls;
    };
    const std::vector<Case> cases = {
        {"expired_token", {Step::pending, Step::expired}, 900, {5, 5}, expiredMessage, 2},
        {"access_denied", {Step::denied}, 900, {5}, declinedMessage, 1},
        // The last wait is cut to the deadline, and no poll follows it.
        {"deadline", {}, 12, {5, 5, 2}, expiredMessage, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server and service of the case's own, so scripted steps and poll counts don't leak
        // between cases.
        fake::FakeServer caseServer;
        fake::FakeAuthService caseAuth(caseServer);
        // Its own connections, closed before its server stops.
        const HTTPClient caseHttp;
        caseAuth.setCodeTimes(c.expiresIn, 5);
        caseAuth.script(c.steps);
        const DeviceLogin caseLogin(QUrl(QString::fromStdString(caseAuth.authURL())),
                                    QStringLiteral("corvane-penlow"), caseHttp, clock);
        const DeviceGrant code = test::run(caseLogin.requestCode());
        DrivenSignIn state;
        auto task = DrivenSignIn::run(caseLogin, code, {}, &state);
        state.drive(*clock);
        ASSERT_TRUE(state.done);
        EXPECT_FALSE(state.session);
        EXPECT_EQ(state.errorMessage(), c.message);
        EXPECT_EQ(state.waits, c.waits);
        EXPECT_EQ(caseAuth.polls(), c.polls);
    }
}

// The cancel lands during the first wait, before any poll is sent.
TEST_F(SignInTest, CancellingDuringTheWaitEndsWithTheCancellationError) {
    const DeviceGrant code = grant();
    CancellationSource source;
    DrivenSignIn state;
    auto task = DrivenSignIn::run(login(), code, source.token(), &state);
    ASSERT_TRUE(test::spinUntil([&] { return clock->sleeperCount() > 0; }));
    source.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return state.done; }));
    EXPECT_THROW(std::rethrow_exception(state.error), CancellationError);
    EXPECT_EQ(auth.polls(), 0);
}

// Lifetime 3600 is read as 900, while an interval of 0.2 is kept. A missing lifetime or interval
// becomes 900 or 5. A text interval or a non-string complete URL is ignored.
TEST_F(SignInTest, CodeAnswersAreReadAsTheServiceMeantThem) {
    struct Case {
        const char* name;
        nlohmann::json body;
        double expiresIn;
        double interval;
        QString page;
    };
    const std::string page = "https://127.0.0.1/device";
    const std::vector<Case> cases = {
        {"lifetime capped",
         {{"device_code", "d"},
          {"user_code", "u"},
          {"verification_uri", page},
          {"expires_in", 3600},
          {"interval", 0.2}},
         900,
         0.2,
         QString::fromStdString(page)},
        {"defaults",
         {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", page}},
         900,
         5,
         QString::fromStdString(page)},
        {"interval as text ignored",
         {{"device_code", "d"},
          {"user_code", "u"},
          {"verification_uri", page},
          {"interval", "7"},
          {"expires_in", 60}},
         60,
         5,
         QString::fromStdString(page)},
        {"complete not a string",
         {{"device_code", "d"},
          {"user_code", "u"},
          {"verification_uri", page},
          {"verification_uri_complete", 12}},
         900,
         5,
         QString::fromStdString(page)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptCodeAnswer(c.body);
        const DeviceGrant code = test::run(login().requestCode());
        EXPECT_EQ(code.expiresIn, c.expiresIn);
        EXPECT_EQ(code.interval, c.interval);
        EXPECT_EQ(code.verificationURL.toString(), c.page);
    }
}

// Code answers that can't be used end in a message, not a grant. A body that is not an object is
// read as having no page, and so gets the page message.
TEST_F(SignInTest, UnusableCodeAnswersAreRefused) {
    const QString unexpectedPage = QStringLiteral(
        "The sign-in response has an unexpected verification URL — confirm the auth service "
        "configuration before retrying.");
    const QString alreadyExpired =
        QStringLiteral("The sign-in code is already expired — request a fresh code.");
    struct Case {
        const char* name;
        nlohmann::json body;
        QString message;
    };
    const nlohmann::json codes = {{"device_code", "d"}, {"user_code", "u"}};
    auto with = [&](nlohmann::json extra) {
        nlohmann::json body = codes;
        body.update(extra);
        return body;
    };
    const std::vector<Case> cases = {
        {"another host", with({{"verification_uri", "https://evil.example/device"}}),
         unexpectedPage},
        {"plain http", with({{"verification_uri", "http://127.0.0.1/device"}}), unexpectedPage},
        {"complete elsewhere",
         with({{"verification_uri", "https://127.0.0.1/device"},
               {"verification_uri_complete", "https://evil.example/d"}}),
         unexpectedPage},
        {"no page: the built-in one is on another host", codes, unexpectedPage},
        {"not an object", nlohmann::json::array({1}), unexpectedPage},
        {"interval 0", with({{"verification_uri", "https://127.0.0.1/d"}, {"interval", 0}}),
         alreadyExpired},
        {"expires_in -1", with({{"verification_uri", "https://127.0.0.1/d"}, {"expires_in", -1}}),
         alreadyExpired},
        {"no user code",
         {{"device_code", "d"}, {"verification_uri", "https://127.0.0.1/d"}},
         QStringLiteral(
             "The server response is missing user_code — check the server version and retry.")},
        {"empty device code",
         {{"device_code", ""}, {"user_code", "u"}, {"verification_uri", "https://127.0.0.1/d"}},
         QStringLiteral(
             "The server response is missing device_code — check the server version and retry.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptCodeAnswer(c.body);
        EXPECT_EQ(messageOf([&] { test::run(login().requestCode()); }), c.message);
    }

    // An error status is not turned into a message: it comes out as HTTPFailure with the status
    // kept.
    server.script("POST", auth.codePath(), fake::FakeResponse::error(503, "down", "Try later."));
    try {
        test::run(login().requestCode());
        FAIL();
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 503);
    }
}

// A 400 authorization_pending is pending, and slow_down counts even with status 200. A zero
// lifetime means expired, a lifetime of 1e9 is capped at seven days, and access_token and a nested
// user email are read too.
TEST_F(SignInTest, TokenAnswersMapToPollResults) {
    const DeviceGrant code = grant();
    // The manual clock only moves on advance, so every expiry here is measured from this instant.
    const QDateTime start = clock->now();
    auto poll = [&](fake::FakeResponse answer) {
        scriptTokenAnswer(std::move(answer));
        return test::run(login().pollOnce(code));
    };
    using F = fake::FakeResponse;
    EXPECT_EQ(poll(F::json(400, {{"error", "authorization_pending"}})), PollResult::pending());
    EXPECT_EQ(poll(F::json(200, {{"error", "slow_down"}})), PollResult::slowDown());
    EXPECT_EQ(poll(F::json(200, {{"session_token", "cses_a"}, {"expires_in", 0}})),
              PollResult::expired());

    const PollResult capped =
        poll(F::json(200, {{"session_token", "cses_a"}, {"expires_in", 1e9}}));
    ASSERT_TRUE(capped.session);
    EXPECT_EQ(capped.session->expiresAt, start.addDays(7));
    EXPECT_FALSE(capped.session->email);

    const PollResult nested = poll(F::json(
        200,
        {{"access_token", "cses_b"}, {"user", {{"email", "ana@acme.com"}}}, {"expires_in", 30}}));
    ASSERT_TRUE(nested.session);
    EXPECT_EQ(nested.session->token, QStringLiteral("cses_b"));
    EXPECT_EQ(nested.session->email, QStringLiteral("ana@acme.com"));
    EXPECT_EQ(nested.session->expiresAt, start.addSecs(30));
}

// A token not starting with cses_ is refused, and an unknown error code is named in the message.
TEST_F(SignInTest, UnusableTokenAnswersAreRefused) {
    const DeviceGrant code = grant();
    const QString notMember = QStringLiteral(
        "Sign-in did not return a cses_ member session — verify the device-token response field "
        "with corvane-auth; organisation API keys cannot host calls.");
    using F = fake::FakeResponse;
    struct Case {
        const char* name;
        F answer;
        QString message;
    };
    const std::vector<Case> cases = {
        {"api key", F::json(200, {{"session_token", "org_key"}}), notMember},
        // A session_token without the prefix is refused even with a good access_token.
        {"access token not tried",
         F::json(200, {{"session_token", "x"}, {"access_token", "cses_y"}}), notMember},
        {"no token", F::json(200, {{"email", "a@b.c"}}), notMember},
        {"unknown error", F::json(400, {{"error", "invalid_grant"}}),
         QStringLiteral(
             "Sign-in refused: invalid_grant — request a new code or ask your organisation "
             "administrator to restore member access.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptTokenAnswer(c.answer);
        EXPECT_EQ(messageOf([&] { test::run(login().pollOnce(code)); }), c.message);
    }

    // A 500 comes out as HTTPFailure with a fixed detail and path, and an HTML body on 502 as
    // DecodingError.
    scriptTokenAnswer(F::json(500, {{"message", "boom"}}));
    try {
        test::run(login().pollOnce(code));
        FAIL();
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 500);
        EXPECT_EQ(failure.detail(), QStringLiteral("Device sign-in failed"));
        EXPECT_EQ(failure.path(), QStringLiteral("unknown path"));
    }
    scriptTokenAnswer(F::text(502, "<html>bad gateway</html>", "text/html"));
    EXPECT_THROW(test::run(login().pollOnce(code)), DecodingError);
}

// Refused: plain http to a non-loopback host, user info, a query, and a relative path. A path
// prefix such as /auth is kept before /v1/auth/device/code.
TEST_F(SignInTest, AuthAddressMustBeSecureOrLoopbackAndItsPathIsKept) {
    for (const char* address : {"http://auth.example", "https://user@auth.example",
                                "https://auth.example/?x=1", "relative/path"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(DeviceLogin(QUrl(QString::fromLatin1(address)), QStringLiteral("c"), http),
                     PenlowError);
    }
    fake::FakeServer prefixed;
    fake::FakeAuthService prefixedAuth(prefixed, "/auth");
    const HTTPClient prefixedHttp;
    const DeviceLogin under(QUrl(QString::fromStdString(prefixedAuth.authURL())),
                            QStringLiteral("corvane-penlow"), prefixedHttp, clock);
    EXPECT_EQ(test::run(under.requestCode()).deviceCode, QStringLiteral("device-1"));
    EXPECT_EQ(prefixed.lines(), std::vector<std::string>{"POST /auth/v1/auth/device/code"});
}

// The polling loop alone, on a clock made of two functions.
struct LoopClock {
    // Starts at 100, not 0, so the deadline must be measured from the start.
    double now = 100;
    std::vector<double> waits;
    DeviceLogin::Now nowFunction() {
        return [this] {
            return now;
        };
    }
    // Records the duration and moves now at once, so each sleep completes without suspending.
    DeviceLogin::Sleep sleepFunction() {
        return [this](double duration) -> QCoro::Task<void> {
            waits.push_back(duration);
            now += duration;
            co_return;
        };
    }
};

// Trace with lifetime 40 and interval 0.2: the floor makes it 1. Polls come at 101 (pending) and
// 102 (slow_down, interval 6). The poll at 108 times out and doubles it to 12. Pending answers
// come at 120 and 132, then 8 s more reach 140 and the loop stops without polling.
TEST(SignInLoop, IntervalsHaveAFloorGrowOnSlowDownAndTimeOutsAndStopAtTheDeadline) {
    LoopClock loop;
    // 0 is pending, 1 slow_down, 2 a time-out. Past the end of the script every answer is pending.
    std::vector<int> script = {0, 1, 2, 0, 0}; // pending, slow down, timed out, pending...
    std::size_t next = 0;
    DeviceLogin::Operation operation = [&]() -> QCoro::Task<PollResult> {
        const int step = next < script.size() ? script[next] : 0;
        ++next;
        if (step == 2)
            throw TransportError(TransportError::Kind::timedOut, QStringLiteral("timed out"));
        co_return step == 1 ? PollResult::slowDown() : PollResult::pending();
    };
    // A 40 s lifetime and a 0.2 s interval.
    DeviceGrant grant{QStringLiteral("d"), QStringLiteral("u"), QUrl(), 40, 0.2};
    EXPECT_EQ(messageOf([&] {
                  test::run(DeviceLogin::poll(grant, loop.nowFunction(), loop.sleepFunction(),
                                              operation));
              }),
              expiredMessage);
    // 1 s floor, +5 after slow_down, doubled after the time-out, then cut at
    // the deadline 40 s after the start.
    EXPECT_EQ(loop.waits, (std::vector<double>{1, 1, 6, 12, 12, 8}));
    // Five polls ran, so the final 8 s wait was not followed by a poll.
    EXPECT_EQ(next, 5u);

    // Any other transport failure ends the sign-in.
    LoopClock other;
    // The unreachable co_return makes the lambda a coroutine, so the throw happens inside the
    // task.
    DeviceLogin::Operation lost = []() -> QCoro::Task<PollResult> {
        throw TransportError(TransportError::Kind::connectionLost, QStringLiteral("lost"));
        co_return PollResult::pending();
    };
    EXPECT_THROW(
        test::run(DeviceLogin::poll(grant, other.nowFunction(), other.sleepFunction(), lost)),
        TransportError);
}

// The whole road as the application walks it: code, approval, save. A failed
// sign-in leaves nothing in the keyring.
class SignInAndSaveTest : public test::KeyringTest {
protected:
    fake::FakeServer server;
    fake::FakeAuthService auth{server};
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    LibsecretStore store;
    SessionKeychain keychain{store, *clock};

    // Returns the sign-in's error message, or empty once the session is saved under `host`.
    QString signInAndSave(const QString& host) {
        const DeviceLogin login(QUrl(QString::fromStdString(auth.authURL())),
                                QStringLiteral("corvane-penlow"), HTTPClient(), clock);
        const DeviceGrant grant = test::run(login.requestCode());
        DrivenSignIn state;
        auto task = DrivenSignIn::run(login, grant, {}, &state);
        state.drive(*clock);
        if (!state.session)
            return state.errorMessage();
        test::run(keychain.save(*state.session, host));
        return {};
    }
};

// The api key case is approved but returns org_key, which is refused before anything is saved.
// Each case uses a fresh host, and a saved entry is removed after the check, so no lookup sees an
// earlier case's secret.
TEST_F(SignInAndSaveTest, OnlyAnApprovedMemberSessionReachesTheKeyring) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string token;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"denied", {Step::denied}, "cses_d", false},
        {"expired", {Step::expired}, "cses_e", false},
        {"api key", {Step::approve}, "org_key", false},
        {"approved", {Step::pending, Step::approve}, "cses_ok", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString host = freshHost();
        auth.script(c.steps);
        auth.setSession({c.token, std::nullopt, 3600});
        const QString failure = signInAndSave(host);
        EXPECT_EQ(failure.isEmpty(), c.saved) << failure.toStdString();
        const auto stored = secretToolLookup(SessionKeychain::service(), host);
        EXPECT_EQ(stored.has_value(), c.saved);
        if (stored) {
            EXPECT_EQ(JSON::parse(*stored)["token"].string(), QString::fromStdString(c.token));
            test::run(keychain.remove(host));
        }
    }
}

} // namespace
