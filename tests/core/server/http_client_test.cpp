/*
 * Tests HTTPClient against a FakeServer on loopback, with a ManualClock in place of real time so
 * that time-outs can be triggered by hand. Each test scripts answers on the server and sends
 * through send, which returns whatever status arrives, or checked, which throws HTTPFailure on a
 * failing status. It then inspects the requests the server recorded and the client's failure log.
 * That log keeps the latest failure for each path, up to sixteen paths, is shared by copies of a
 * client, and is cleared path by path on success unless the client retains its failures. Answer
 * bodies are capped per request or handed to a body sink, and redirects come back as answers
 * unless a request opts in to following safe ones.
 */
#include "base/error.h"
#include "coroutine_runner.h"
#include "fake_services/fake_server.h"
#include "manual_clock.h"
#include "qstring_printer.h"
#include "server/http_client.h"
#include "server/http_failure.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;
using fake::FakeServer;

class HTTPClientTest : public ::testing::Test {
protected:
    // Points at the fake server's origin; every field other than the URL and the method keeps its
    // HTTPRequest default, including the 4 MiB body cap.
    HTTPRequest request(const std::string& path, QByteArray method = "GET") const {
        HTTPRequest request;
        request.url = QUrl(QString::fromStdString(server.origin() + path));
        request.method = std::move(method);
        return request;
    }
    // The session's timers read the manual clock. The default timeouts, as the time-out cases
    // show, are 30 s idle and 90 s for the whole exchange.
    std::shared_ptr<HTTPSession> sessionOnManualClock(HTTPTimeouts timeouts = {}) const {
        return std::make_shared<HTTPSession>(clock, timeouts);
    }

    FakeServer server;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    // Every test's client uses this one session, and the client's log starts empty.
    HTTPClient http{sessionOnManualClock()};
};

TEST_F(HTTPClientTest, returnsEveryStatusAndLogsOnlyFailures) {
    server.script("GET", "/missing", FakeResponse::empty(404));
    // A 404 comes back from send as an ordinary answer, yet it is still recorded as a failure.
    const HTTPResponse missing = test::run(http.send(request("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.isEmpty());
    ASSERT_TRUE(http.latestFailure());
    // The detail line reads status, code, detail and path, joined with " · "; with no code it says
    // unknown, and the empty body leaves the detail empty, hence the double space.
    EXPECT_EQ(http.latestFailure()->detailLine(),
              QStringLiteral("HTTP 404 · unknown ·  · /missing"));
    EXPECT_EQ(http.latestFailure()->humanLine(),
              QStringLiteral("That call no longer exists on the server."));

    server.script("GET", "/missing", FakeResponse::json(200, {{"ok", true}}));
    // The same route now answers 200, and checked returns the raw body bytes.
    EXPECT_EQ(test::run(http.checked(request("/missing"))), QByteArray(R"({"ok":true})"));
    EXPECT_FALSE(http.latestFailure()) << "a success on a path clears its failure";
}

TEST_F(HTTPClientTest, checkedThrowsTheServersFailureWithUnreadableBodiesNamed) {
    // The length of 9 is given explicitly: two bytes that are not UTF-8 plus " broken". Such a
    // body becomes the detail "Unreadable response" rather than being shown as text.
    server.script("POST", "/bad", FakeResponse::text(500, std::string("\xff\xfe broken", 9)));
    try {
        test::run(http.checked(request("/bad", "POST")));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 500);
        EXPECT_EQ(failure.detail(), QStringLiteral("Unreadable response"));
        EXPECT_EQ(failure.path(), QStringLiteral("/bad"));
    }
}

TEST_F(HTTPClientTest, neverFollowsARedirectNorSendsOrKeepsCookies) {
    server.script(
        "GET", "/start",
        FakeResponse::redirect(server.origin() + "/elsewhere").withCookie("sid=abc; Path=/"));
    HTTPRequest first = request("/start");
    // The token is set on this request only; it must not travel on to the redirect target.
    first.setHeader("x-session-token", "cses_secret");
    try {
        test::run(http.checked(first));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        // checked treats the 302 itself as the failure rather than following it.
        EXPECT_EQ(failure.status(), 302);
    }
    server.script("GET", "/next", FakeResponse::json(200, {}).withCookie("other=1"));
    test::run(http.send(request("/next")));
    test::run(http.send(request("/next")));

    // /elsewhere never appears, so the redirect was not followed, and the cookie set by /start is
    // not sent on either /next request.
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"GET /start", "GET /next", "GET /next"}));
    for (const auto& recorded : server.requests())
        EXPECT_FALSE(recorded.hasHeader("Cookie")) << recorded.line();
}

TEST_F(HTTPClientTest, everyRedirectIsReturnedAsTheAnswerWhateverTheMethodAndBody) {
    // 307 and 308 ask for the body again; a POST's body is never sent twice,
    // yet the answer is the redirect itself, not a lost connection.
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const QByteArray method : {"POST", "PUT", "GET"}) {
            for (const bool withBody : {false, true}) {
                // A GET with a body is not a case the client is asked to send.
                if (method == "GET" && withBody)
                    continue;
                SCOPED_TRACE(std::to_string(status) + " " + method.toStdString() +
                             (withBody ? " with a body" : ""));
                // Clears the recorded requests so that the line check below sees only this round.
                server.clearRequests();
                server.script(method.toStdString(), "/moved",
                              FakeResponse::text(status, "moved").withHeader("Location", "/new"));
                HTTPRequest moved = request("/moved", method);
                if (withBody)
                    moved.body = QByteArray("{}");
                const HTTPResponse answer = test::run(http.send(moved));
                EXPECT_EQ(answer.status, status);
                EXPECT_EQ(answer.body, QByteArray("moved"));
                // Exactly one request: the redirect was neither followed nor resent with its body.
                EXPECT_EQ(server.lines(),
                          std::vector<std::string>{method.toStdString() + " /moved"});
            }
        }
    }
}

TEST_F(HTTPClientTest, neverSendsCredentialsNotEvenThoseOfTheURLWhenChallenged) {
    // A presigned address is the server's text; user info in it must not
    // become an Authorization header, on that request or any later one.
    server.script("PUT", "/storage/s1",
                  FakeResponse::empty(401).withHeader("WWW-Authenticate", "Basic realm=\"s\""));
    server.script("GET", "/meet/api/v1/meetings", FakeResponse::json(200, {}));
    HTTPRequest put;
    put.url = QUrl(QString::fromStdString(
        "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/storage/s1?sig=a"));
    put.method = "PUT";
    put.body = QByteArray("abc");
    // The 401 with a Basic challenge comes back as the answer, with no second attempt that carries
    // credentials.
    EXPECT_EQ(test::run(http.send(put)).status, 401) << "the challenge is not answered";
    test::run(http.send(request("/meet/api/v1/meetings")));

    EXPECT_EQ(server.lines(),
              (std::vector<std::string>{"PUT /storage/s1?sig=a", "GET /meet/api/v1/meetings"}));
    for (const auto& recorded : server.requests())
        EXPECT_FALSE(recorded.hasHeader("Authorization")) << recorded.line();
}

TEST_F(HTTPClientTest, sendsMethodHeadersAndBodyAsGivenAndBodilessPostsWithoutAType) {
    server.route("POST", "/echo",
                 [](const auto&, const auto&) { return FakeResponse::empty(204); });
    server.route("PUT", "/echo", [](const auto&, const auto&) { return FakeResponse::empty(204); });
    // The query keeps its percent-encoding byte for byte on the wire; the server decodes X-Sig to
    // abc/def.
    HTTPRequest put = request("/echo?X-Sig=abc%2Fdef", "PUT");
    put.setHeader("Content-Type", "audio/aac");
    // Three bytes including a NUL; the explicit length keeps the zero from ending the body early.
    put.body = QByteArray("\x00\x01\xff", 3);
    test::run(http.checked(put));
    test::run(http.checked(request("/echo", "POST")));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/echo?X-Sig=abc%2Fdef");
    EXPECT_EQ(requests[0].queryItem("X-Sig"), "abc/def");
    EXPECT_EQ(requests[0].header("Content-Type"), "audio/aac");
    EXPECT_EQ(requests[0].body, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(requests[1].method, "POST");
    // A POST without a body gets no Content-Type, but it does get Content-Length 0.
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
    EXPECT_EQ(requests[1].header("Content-Length"), "0");
    EXPECT_TRUE(requests[1].body.empty());
    for (const auto& recorded : requests)
        EXPECT_FALSE(recorded.hasHeader("Authorization"));
}

TEST_F(HTTPClientTest, failureLogKeepsTheLatestSixteenPathsNewestLast) {
    // Seventeen failures on distinct paths, one more than the log holds, so /p0 is pushed out.
    for (int i = 0; i < 17; ++i) {
        const std::string path = "/p" + std::to_string(i);
        server.script("GET", path, FakeResponse::empty(500));
        test::run(http.send(request(path)));
    }
    EXPECT_EQ(http.latestFailure()->detailLine(), QStringLiteral("HTTP 500 · unknown ·  · /p16"));
    // /p0 fell out: a success on it changes nothing, so the newest stays /p16.
    server.script("GET", "/p0", FakeResponse::empty(200));
    test::run(http.send(request("/p0")));
    EXPECT_EQ(http.latestFailure()->detailLine(), QStringLiteral("HTTP 500 · unknown ·  · /p16"));
    // Clearing all but one path by success leaves that path's failure, then it too goes.
    for (int i = 2; i < 17; ++i) {
        const std::string path = "/p" + std::to_string(i);
        server.script("GET", path, FakeResponse::empty(200));
        test::run(http.send(request(path)));
    }
    // After /p2 to /p16 succeed, only /p1 is left from the original seventeen.
    EXPECT_EQ(http.latestFailure()->detailLine(), QStringLiteral("HTTP 500 · unknown ·  · /p1"));
    http.clearFailures();
    EXPECT_FALSE(http.latestFailure());
    // Clearing an empty log again is harmless.
    http.clearFailures();
    EXPECT_FALSE(http.latestFailure());
}

TEST_F(HTTPClientTest, aRepeatedFailureMovesItsPathToTheNewestPlace) {
    // Answers scripted on the same route are served in order, so the two sends to /a get "first a"
    // and then "second a".
    server.script("GET", "/a", FakeResponse::text(500, "first a"));
    server.script("GET", "/b", FakeResponse::text(500, "b"));
    server.script("GET", "/a", FakeResponse::text(500, "second a"));
    HTTPClient copy = http; // copies share the log
    test::run(http.send(request("/a")));
    test::run(copy.send(request("/b")));
    test::run(http.send(request("/a")));
    // The second /a failure moves /a after /b and replaces its detail, and the copy sees it.
    EXPECT_EQ(copy.latestFailure()->detailLine(),
              QStringLiteral("HTTP 500 · unknown · second a · /a"));
    server.script("GET", "/a", FakeResponse::empty(200));
    test::run(http.send(request("/a")));
    // The success on /a removes its entry, which leaves /b as the newest.
    EXPECT_EQ(copy.latestFailure()->detailLine(), QStringLiteral("HTTP 500 · unknown · b · /b"));
}

TEST_F(HTTPClientTest, aRetainingLogKeepsFailuresThroughSuccessesUntilCleared) {
    // The second argument makes this client keep its failures through later successes; it shares
    // the session but has a log of its own.
    HTTPClient uploads(http.session(), true);
    server.script("PUT", "/seg", FakeResponse::empty(500));
    server.script("PUT", "/seg", FakeResponse::empty(200));
    test::run(uploads.send(request("/seg", "PUT")));
    test::run(uploads.send(request("/seg", "PUT")));
    ASSERT_TRUE(uploads.latestFailure());
    EXPECT_TRUE(uploads.latestFailure()->detailLine().startsWith(QStringLiteral("HTTP 500")));
    EXPECT_FALSE(http.latestFailure()) << "a client on the same session has its own log";
    uploads.clearFailures();
    EXPECT_FALSE(uploads.latestFailure());
}

TEST_F(HTTPClientTest, connectionFailuresAreTransportErrorsLoggedUnderThePath) {
    struct Case {
        const char* name;
        FakeResponse response;
        TransportError::Kind kind;
    };
    // Both cases script the same route, so the loop sends exactly two POSTs in all.
    const Case cases[] = {
        {"dropped before an answer", FakeResponse::dropped(), TransportError::Kind::connectionLost},
        {"dropped mid body", FakeResponse::dropped(FakeResponse::Fault::dropMidBody),
         TransportError::Kind::connectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", "/drop", c.response);
        try {
            test::run(http.send(request("/drop", "POST")));
            ADD_FAILURE() << "expected TransportError";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            // The error text must not reveal the loopback address.
            EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("127.0.0.1")));
        }
        ASSERT_TRUE(http.latestFailure());
        // The detail line begins with the error's domain and code and ends with the path.
        EXPECT_TRUE(http.latestFailure()->detailLine().startsWith(
            QStringLiteral("penlow.TransportError · 4 · ")));
        EXPECT_TRUE(http.latestFailure()->detailLine().endsWith(QStringLiteral(" · /drop")));
    }
    EXPECT_EQ(server.requestCount(), 2u) << "a failed POST is never sent again by the client";

    // A port nobody listens on.
    HTTPRequest refused;
    {
        // The server lives only inside this block; once it is destroyed nothing listens on its
        // port, and the request is sent afterwards.
        FakeServer gone;
        refused.url = QUrl(QString::fromStdString(gone.origin() + "/x?sig=secret"));
    }
    try {
        test::run(http.send(refused));
        FAIL() << "expected TransportError";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
    }
    // The query of the refused URL, sig=secret, stays out of the failure's detail line.
    EXPECT_FALSE(http.latestFailure()->detailLine().contains(QStringLiteral("secret")));
}

TEST_F(HTTPClientTest, answersAreTakenUpToTheRequestsCapAndNoFurther) {
    constexpr qint64 fourMiB = HTTPRequest::defaultMaxBodySize;
    const struct {
        const char* name;
        qint64 cap;
        std::uint64_t size;
        bool announced;
        int status;
        // Example: 1001 bytes against a cap of 1000 fails and names "1000 bytes"; the 64 × 1024
        // cap is named "64 KiB". The cap holds whether the length is announced or not and whatever
        // the status, 404, 500 or 403.
        const char* tooLarge; ///< the cap as the failure names it; none when taken
    } cases[] = {
        {"at the cap, announced", 1000, 1000, true, 200, nullptr},
        {"at the cap, chunked", 1000, 1000, false, 404, nullptr},
        {"one byte over, announced", 1000, 1001, true, 200, "1000 bytes"},
        {"one byte over, chunked", 1000, 1001, false, 500, "1000 bytes"},
        {"the default cap", fourMiB, fourMiB, false, 200, nullptr},
        {"over the default cap, announced", fourMiB, fourMiB + 1, true, 200, "4 MiB"},
        {"over the default cap, chunked", fourMiB, fourMiB + 1, false, 200, "4 MiB"},
        {"storage-sized cap", 64 * 1024, 64 * 1024 + 1, true, 403, "64 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/big", FakeResponse::streamed(c.status, c.size, c.announced, "ab"));
        HTTPRequest big = request("/big");
        big.maxBodySize = c.cap;
        try {
            const HTTPResponse response = test::run(http.send(big));
            EXPECT_FALSE(c.tooLarge) << response.body.size();
            EXPECT_EQ(response.status, c.status);
            // The body is "ab" repeated and cut to size: for 1000 that is 501 copies, which is
            // 1002 bytes, cut to 1000.
            EXPECT_EQ(response.body, QByteArray("ab").repeated(c.size / 2 + 1).left(c.size));
        } catch (const TransportError& error) {
            ASSERT_TRUE(c.tooLarge) << error.localizedDescription().toStdString();
            EXPECT_EQ(error.localizedDescription(),
                      QString("The server's answer was too large (more than %1).").arg(c.tooLarge));
            // The thrown error is recognised as one this client raised, and it is recorded with
            // code 99.
            EXPECT_TRUE(http.raised(error));
            EXPECT_TRUE(http.latestFailure()->detailLine().startsWith(
                "penlow.TransportError · 99 · The server's answer was too large"));
        }
    }
}

TEST_F(HTTPClientTest, anEndlessAnswerIsReadNoFurtherThanTheCapWhateverTheRequest) {
    // 2^40 bytes, about a terabyte, so only the cap can end the read.
    constexpr std::uint64_t endless = 1ull << 40;
    const struct {
        const char* name;
        QByteArray method;
        std::optional<QByteArray> body;
        bool redirected;
    } cases[] = {
        {"a GET", "GET", std::nullopt, false},
        {"a POST with a body", "POST", QByteArray(R"({"a":1})"), false},
        {"a PUT with a body", "PUT", QByteArray("x"), false},
        {"a GET after a followed redirect", "GET", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer endlessServer;
        endlessServer.script(c.method.toStdString(), "/endless",
                             FakeResponse::streamed(200, endless, false));
        // /moved redirects to /endless; only the last case requests it.
        endlessServer.script("GET", "/moved",
                             FakeResponse::redirect(endlessServer.origin() + "/endless"));
        HTTPRequest big;
        big.url = QUrl(QString::fromStdString(endlessServer.origin() +
                                              (c.redirected ? "/moved" : "/endless")));
        big.method = c.method;
        big.body = c.body;
        // Only the redirect case opts in to following, and the body cap applies to the followed
        // answer too.
        big.followsSafeRedirects = c.redirected;
        try {
            test::run(http.send(big));
            ADD_FAILURE() << "the answer was taken";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      QString("The server's answer was too large (more than 4 MiB)."));
        }
        // Once the client hangs up, the server has sent the cap and no more
        // than the socket buffers on either side hold beyond it.
        ASSERT_TRUE(test::spinUntil([&] { return endlessServer.streamsUnderway() == 0; }));
        // Once the client hangs up, the streams must end below 64 MiB, however large the answer
        // was meant to be.
        EXPECT_LT(endlessServer.streamedBytes(), 64ull * 1024 * 1024);
    }
}

TEST_F(HTTPClientTest, anAddressThatGivesNoHTTPAnswerIsAPlainErrorRecordedWithThePath) {
    HTTPRequest local;
    // An ftp address yields no HTTP answer at all, which is a plain PenlowError rather than a
    // TransportError.
    local.url = QUrl(QStringLiteral("ftp://127.0.0.1/answer.json"));
    try {
        test::run(http.send(local));
        FAIL() << "expected PenlowError";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("No HTTP response — check the server URL and retry."));
    }
    // Without a status, the detail line is the message followed by " · " and the URL path.
    EXPECT_EQ(http.latestFailure()->detailLine(),
              QStringLiteral("No HTTP response — check the server URL and retry. · ") +
                  local.url.path());
}

TEST_F(HTTPClientTest, idleAndWholeTimeoutsEndTheExchangeAsTimedOut) {
    struct Case {
        const char* name;
        std::optional<Duration> requestTimeout;
        Duration firstStep;
        Duration secondStep;
    };
    // The request's own limit replaces the session's idle limit, never the whole limit.
    const Case cases[] = {
        {"session idle limit", std::nullopt, seconds(29), seconds(1)},
        {"request limit", seconds(60), seconds(59), seconds(1)},
        {"whole limit", seconds(120), seconds(89), seconds(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<fake::Gate>();
        server.script("GET", "/slow", FakeResponse::json(200, {}).heldBy(gate));
        HTTPRequest slow = request("/slow");
        slow.timeout = c.requestTimeout;
        auto task = http.send(slow);
        // Waits until the server is holding the request, so the clock is advanced only after the
        // exchange is underway.
        ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
        clock->advance(c.firstStep);
        // Spins for 20 ms of real time so that any timer the advance would fire gets a chance to
        // run.
        test::spinUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_FALSE(task.isReady()) << "no time-out before the limit";
        clock->advance(c.secondStep);
        try {
            test::run(std::move(task));
            ADD_FAILURE() << "expected a time-out";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
        }
        // Releases the held answer so that the server is not left waiting before the next case.
        gate->release();
        // A time-out is recorded with code 2.
        EXPECT_TRUE(http.latestFailure()->detailLine().startsWith(
            QStringLiteral("penlow.TransportError · 2 · ")));
    }
}

// A download's sink: keeps what it is given up to a limit and refuses more,
// whether announced or arriving.
class CollectingSink final : public HTTPBodySink {
public:
    explicit CollectingSink(qint64 limit)
        : m_limit(limit) {}
    // Receives the announced length before any bytes arrive and refuses it at once when it is over
    // the limit.
    void expect(qint64 length) override {
        if (length > m_limit)
            throw PenlowError(QStringLiteral("announced too much"));
    }
    // Appends before checking, so the chunk that crosses the limit is kept; the test below allows
    // 256 KiB beyond the limit.
    void take(const QByteArray& bytes) override {
        taken += bytes;
        if (taken.size() > m_limit)
            throw PenlowError(QStringLiteral("sent too much"));
    }
    QByteArray taken;

private:
    qint64 m_limit;
};

TEST_F(HTTPClientTest, aBodySinkTakesSuccessfulAnswersAndItsRefusalReachesTheCaller) {
    const struct {
        const char* name;
        int status;
        std::uint64_t size;
        bool announced;
        const char* refusal; ///< what the sink threw; none when the answer came
    } cases[] = {
        {"a large success goes to the sink only", 200, 6 * 1024 * 1024, false, nullptr},
        {"an error answer stays in the response", 404, 10, true, nullptr},
        {"announced over the sink's limit", 200, 7 * 1024 * 1024, true, "announced too much"},
        {"arriving over the sink's limit", 200, 7 * 1024 * 1024, false, "sent too much"},
    };
    const qint64 limit = 6 * 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/file", FakeResponse::streamed(c.status, c.size, c.announced, "ab"));
        auto sink = std::make_shared<CollectingSink>(limit);
        HTTPRequest download = request("/file");
        download.bodySink = sink;
        const QByteArray whole = QByteArray("ab").repeated(c.size / 2 + 1).left(c.size);
        try {
            const HTTPResponse response = test::run(http.send(download));
            EXPECT_FALSE(c.refusal);
            EXPECT_EQ(response.status, c.status);
            // A successful answer goes only to the sink and leaves the response body empty; the
            // 404 body stays in the response and the sink gets nothing.
            EXPECT_EQ(response.body, c.status == 200 ? QByteArray() : whole);
            EXPECT_EQ(sink->taken, c.status == 200 ? whole : QByteArray());
        } catch (const PenlowError& error) {
            ASSERT_TRUE(c.refusal) << error.message().toStdString();
            // The sink's own exception reaches the caller unchanged, with its message intact.
            EXPECT_EQ(error.message(), QString::fromLatin1(c.refusal));
            EXPECT_LE(sink->taken.size(), limit + 256 * 1024) << "nothing more is taken";
        }
    }
}

TEST_F(HTTPClientTest, aDownloadFollowsRedirectsAsSafeAsItAndHasNoWholeLimit) {
    server.script("GET", "/moved", FakeResponse::redirect(server.origin() + "/file"));
    auto gate = std::make_shared<fake::Gate>();
    server.script("GET", "/file", FakeResponse::text(200, "archive").heldBy(gate));
    auto sink = std::make_shared<CollectingSink>(1024);
    HTTPRequest download = request("/moved");
    download.bodySink = sink;
    // The download opts in to following the redirect and switches off the whole-exchange limit,
    // with an idle limit of one hour.
    download.followsSafeRedirects = true;
    download.limitsWholeExchange = false;
    download.timeout = std::chrono::hours(1);
    auto task = http.send(download);
    ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
    // Far past the session's whole limit of 90 s, within the idle one.
    clock->advance(std::chrono::minutes(10));
    test::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(task.isReady());
    gate->release();
    const HTTPResponse response = test::run(std::move(task));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(sink->taken, "archive");
    // The headers come from the final answer after the redirect.
    EXPECT_EQ(response.header("content-type"), "text/plain");
}

TEST_F(HTTPClientTest, cancellationAbortsTheExchangeWithoutTouchingTheLog) {
    server.script("GET", "/earlier", FakeResponse::empty(503));
    test::run(http.send(request("/earlier")));
    // Keeps the failure recorded for /earlier so it can be compared after the cancellation.
    const auto before = http.latestFailure();

    auto gate = std::make_shared<fake::Gate>();
    server.script("GET", "/held", FakeResponse::json(200, {}).heldBy(gate));
    CancellationSource source;
    auto task = http.send(request("/held"), source.token());
    ASSERT_TRUE(test::spinUntil([&] { return gate->waiting() == 1; }));
    source.cancel();
    EXPECT_THROW(test::run(std::move(task)), CancellationError);
    gate->release();
    // The same entry is still newest: a cancellation records nothing.
    EXPECT_EQ(http.latestFailure(), before);

    // A token cancelled beforehand sends nothing.
    EXPECT_THROW(test::run(http.send(request("/never"), source.token())), CancellationError);
    // Two requests reached the server, /earlier and /held; /never was not sent.
    EXPECT_EQ(server.requestCount(), 2u);
}

} // namespace
} // namespace penlow
