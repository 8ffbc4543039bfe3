/*
 * Tests MeetAPI against a fake meet service that runs on a FakeServer and is set up by
 * MeetFixture, checking the request lines, bodies and headers the server records. create posts a
 * new meeting, and begin runs the start sequence in order: reading the consent notice, starting,
 * acknowledging, joining as host and requesting the recording, reporting progress through a
 * handler. Two flags and two optional ids passed to begin mark steps that are already done, so
 * that a retry sends only what is missing. call sends a path relative to the meetings root with
 * the session token, while validateURL and pathSegment check addresses and ids before anything is
 * sent.
 */
#include "base/error.h"
#include "coroutine_runner.h"
#include "meet_fixture.h"
#include "qstring_printer.h"
#include "server/http_failure.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;

class MeetAPITest : public ::testing::Test {
protected:
    // Records the step and finishes at once; the handler returns a task, so a report could wait
    // before begin continues.
    QCoro::Task<void> record(BeginProgress step) {
        reported.push_back(step);
        co_return;
    }
    MeetAPI::ProgressHandler recorder() {
        return [this](BeginProgress step) {
            return record(std::move(step));
        };
    }

    test::MeetFixture f;
    std::vector<BeginProgress> reported;
};

TEST_F(MeetAPITest, createsAMeetingAndRunsTheWholeStartSequenceInOrder) {
    const MeetAPI api = f.api();
    // The leading space in the title is kept as given, as the stored title and the request body
    // both show.
    const QString meeting = test::run(api.create(" Weekly sync", "Acme", "proj-1"));
    const auto result =
        test::run(api.begin(meeting, false, false, std::nullopt, std::nullopt, recorder()));

    const auto state = f.meet.meeting(meeting.toStdString());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->hostSessions.size(), 1u);
    ASSERT_EQ(state->parts.size(), 1u);
    EXPECT_EQ(result.session.toStdString(), state->hostSessions[0]);
    EXPECT_EQ(result.recording.toStdString(), state->parts[0].id);
    EXPECT_EQ(state->title, " Weekly sync");
    // Four reports, with the join and request steps carrying the ids that begin returns.
    EXPECT_EQ(reported,
              (std::vector<BeginProgress>{BeginProgress::started(), BeginProgress::acknowledged(),
                                          BeginProgress::joined(result.session),
                                          BeginProgress::requested(result.recording)}));

    const std::string m = "/" + meeting.toStdString();
    struct Expected {
        std::string line;
        std::string body; // empty: no body and no Content-Type
    };
    const std::vector<Expected> expected = {
        {"POST " + f.at(""),
         R"({"capture_source":"desktop","counterpart":"Acme","disclosure_acked":true,"kind":"penlow","project_slug":"proj-1","title":" Weekly sync"})"},
        {"GET " + f.at(m + "/consent"), ""},
        {"POST " + f.at(m + "/start"), ""},
        {"POST " + f.at(m + "/consent/ack"), R"({"version":3})"},
        {"POST " + f.at(m + "/sessions"), R"({"role":"host"})"},
        {"POST " + f.at(m + "/recording"), R"({"action":"request","capture_protocol":2})"},
    };
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].line);
        const auto& request = requests[i];
        EXPECT_EQ(request.line(), expected[i].line);
        EXPECT_EQ(request.body, expected[i].body);
        // Every request carries the session token, and none carries a credential or a cookie.
        EXPECT_EQ(request.header("x-session-token"), f.meet.token());
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("Cookie"));
        if (expected[i].body.empty())
            EXPECT_FALSE(request.hasHeader("Content-Type"));
        else
            EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
}

TEST_F(MeetAPITest, resumesAfterAFailedStepWithOnlyTheMissingSteps) {
    const MeetAPI api = f.api();
    const QString meeting = test::run(api.create("Weekly", "Acme", ""));
    // An empty project slug leaves the key out of the body entirely.
    EXPECT_FALSE(f.server.requests()[0].json().contains("project_slug"));
    const std::string m = "/" + meeting.toStdString();
    f.server.script("POST", f.at(m + "/sessions"), FakeResponse::error(503, "busy", "Busy."));
    f.server.clearRequests();

    EXPECT_THROW(
        test::run(api.begin(meeting, false, false, std::nullopt, std::nullopt, recorder())),
        HTTPFailure);
    // The failed join stops begin after two reports; nothing is reported for the failing step.
    EXPECT_EQ(reported, (std::vector<BeginProgress>{BeginProgress::started(),
                                                    BeginProgress::acknowledged()}));
    reported.clear();
    // The flags now mark start and acknowledgement as done, so only the consent read, the join and
    // the recording request are sent.
    const auto result =
        test::run(api.begin(meeting, true, true, std::nullopt, std::nullopt, recorder()));
    EXPECT_EQ(reported, (std::vector<BeginProgress>{BeginProgress::joined(result.session),
                                                    BeginProgress::requested(result.recording)}));
    EXPECT_EQ(f.server.lines(),
              (std::vector<std::string>{
                  "GET " + f.at(m + "/consent"), "POST " + f.at(m + "/start"),
                  "POST " + f.at(m + "/consent/ack"), "POST " + f.at(m + "/sessions"),
                  "GET " + f.at(m + "/consent"), "POST " + f.at(m + "/sessions"),
                  "POST " + f.at(m + "/recording")}));

    // Everything done: only the notice is read, the given ids come back unreported.
    f.server.clearRequests();
    reported.clear();
    const auto again = test::run(api.begin(meeting, true, true, QStringLiteral("hs-x"),
                                           QStringLiteral("rec-x"), recorder()));
    EXPECT_EQ(again.session, QStringLiteral("hs-x"));
    EXPECT_EQ(again.recording, QStringLiteral("rec-x"));
    EXPECT_TRUE(reported.empty());
    // With both ids given as well, only the consent notice is read; the ids come back as passed.
    EXPECT_EQ(f.server.lines(), std::vector<std::string>{"GET " + f.at(m + "/consent")});

    // Without a notice version, begin fails even though every step is already done.
    f.meet.setNoticeVersion(std::nullopt);
    try {
        test::run(api.begin(meeting, true, true, QStringLiteral("hs-x"), QStringLiteral("rec-x"),
                            recorder()));
        FAIL() << "expected PenlowError";
    } catch (const PenlowError& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral(
                "The recording notice is missing — restore the server notice before starting."));
    }
}

TEST_F(MeetAPITest, sendsNothingWithoutASessionTokenOrWithBlankNames) {
    // A failure recorded beforehand lets the test show that the token-less call below leaves the
    // log unchanged.
    f.server.script("GET", f.at(""), FakeResponse::empty(500));
    HTTPRequest listing;
    listing.url = QUrl(QString::fromStdString(f.meet.baseURL() + "/api/v1/meetings"));
    test::run(f.http.send(listing));
    const auto before = f.http.latestFailure();
    f.server.clearRequests();

    try {
        // An empty token produces a 401 HTTPFailure without sending anything.
        test::run(f.api(QString()).call(QStringLiteral("/m1/consent"), "GET", std::nullopt));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 401);
        EXPECT_EQ(failure.detailLine(),
                  QStringLiteral("HTTP 401 · unknown · No current member session · "
                                 "/meet/api/v1/meetings/m1/consent"));
        EXPECT_EQ(failure.humanLine(), HTTPFailure::signInLine);
    }
    EXPECT_EQ(f.http.latestFailure(), before);

    // A title or counterpart that is only whitespace is refused before any request is made.
    for (const auto& [title, counterpart] :
         {std::pair{" \n ", "Acme"}, std::pair{"Weekly", "\t"}}) {
        try {
            test::run(f.api().create(title, counterpart, ""));
            ADD_FAILURE() << "expected PenlowError";
        } catch (const PenlowError& error) {
            EXPECT_EQ(
                error.message(),
                QStringLiteral(
                    "The call name and counterpart are required — fill in both before starting."));
        }
    }
    // Nothing at all reached the server in this test after the clear.
    EXPECT_EQ(f.server.requestCount(), 0u);
}

TEST_F(MeetAPITest, buildsPathsWithoutDoubleSlashesAndIdsAsOneSegment) {
    // The base with and without a trailing slash gives the same path, and the 204 with no body
    // reads as a null value.
    for (const std::string& base : {f.meet.baseURL(), f.meet.baseURL() + "/"}) {
        f.server.script("GET", f.at("/m1/consent"), FakeResponse::empty(204));
        EXPECT_TRUE(test::run(f.api(QString::fromStdString(f.meet.token()), base)
                                  .call(QStringLiteral("/m1/consent"), "GET", std::nullopt))
                        .isNull());
    }
    // The meetings root now sits directly at /api/v1/meetings on the server.
    test::MeetFixture atRoot("");
    atRoot.server.script("GET", "/api/v1/meetings",
                         FakeResponse::json(200, {{"meetings", nullptr}}));
    EXPECT_TRUE(
        test::run(
            atRoot.api(QString::fromStdString(atRoot.meet.token()), atRoot.server.origin() + "/")
                .livePenlowMeetings())
            .calls.empty());
    EXPECT_EQ(atRoot.server.lines(), std::vector<std::string>{"GET /api/v1/meetings"});

    // An id that holds path syntax stays one segment and reaches no other path.
    const MeetAPI api = f.api();
    fake::FakeMeetService::Meeting odd;
    // The slash, ?, #, space and % in this id are all percent-encoded, so it stays a single path
    // segment.
    odd.id = "a/b?c#d %x";
    odd.title = "T";
    odd.counterpart = "C";
    const auto meeting = f.meet.addMeeting(odd);
    test::run(
        api.begin(QString::fromStdString(meeting), false, false, std::nullopt, std::nullopt, {}));
    // Index 2 is begin's first request, the consent read, after the two GETs from the loop above.
    EXPECT_EQ(f.server.requests()[2].target, f.at("/a%2Fb%3Fc%23d%20%25x/consent"));
    EXPECT_EQ(f.meet.meeting(meeting)->parts.size(), 1u);

    const std::size_t sent = f.server.requestCount();
    // An id of "..", "." or nothing is refused before sending, both by stopOpenCall and by call.
    for (const char* id : {"..", ".", ""}) {
        EXPECT_THROW(test::run(api.stopOpenCall(QString::fromUtf8(id))), PenlowError) << id;
        EXPECT_THROW(
            test::run(api.call(QStringLiteral("/") + QString::fromUtf8(id) + QStringLiteral("/end"),
                               "POST", std::nullopt)),
            PenlowError)
            << id;
    }
    EXPECT_EQ(f.server.requestCount(), sent);
    // Letters, digits and - _ . ~ pass through unchanged.
    EXPECT_EQ(MeetAPI::pathSegment(QStringLiteral("mtg-42_x.y~z")), QStringLiteral("mtg-42_x.y~z"));
    for (const auto& recorded : f.server.requests())
        EXPECT_EQ(recorded.target.find("//"), std::string::npos) << recorded.target;
}

TEST_F(MeetAPITest, readsAnswersStrictly) {
    const MeetAPI api = f.api();
    // A 201 whose id is empty counts as a missing id.
    f.server.script("POST", f.at(""), FakeResponse::json(201, {{"meeting", {{"id", ""}}}}));
    try {
        test::run(api.create("T", "C", ""));
        FAIL() << "expected PenlowError";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral(
                      "The server response is missing id — check the server version and retry."));
    }
    f.server.script("GET", f.at("/m1"), FakeResponse::text(200, "<html>"));
    // A 200 with a body that is not JSON fails as a DecodingError.
    EXPECT_THROW(test::run(api.call(QStringLiteral("/m1"), "GET", std::nullopt)), DecodingError);

    // A redirect is a failure of its own: the token never follows it elsewhere.
    f.server.clearRequests();
    f.server.script("POST", f.at("/m1/end"), FakeResponse::redirect("/elsewhere", 307));
    try {
        test::run(api.call(QStringLiteral("/m1/end"), "POST", std::nullopt));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 307);
        // The redirect is neither retryable nor a sign-in prompt.
        EXPECT_FALSE(failure.retryable());
        EXPECT_FALSE(failure.needsSignIn());
    }
    // Only the original POST reached the server; the 307 was not followed.
    EXPECT_EQ(f.server.lines(), std::vector<std::string>{"POST " + f.at("/m1/end")});
}

TEST(MeetAPIValidation, acceptsOnlySecureOrLoopbackAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://acme.example/meet", true},
        {"https://acme.example:443/meet", true},
        {"https://acme.example:8443", true},
        {"http://localhost:8080/meet", true},
        {"http://127.0.0.1:9000", true},
        {"http://[::1]:9000/meet", true},
        {"http://acme.example/meet", false},
        {"http://127.0.0.2/meet", false},
        {"https://user@acme.example/meet", false},
        {"https://user:pw@acme.example/meet", false},
        {"https://@acme.example/meet", false},
        {"https://acme.example/meet?x=1", false},
        {"https://acme.example/meet?", false},
        {"https://acme.example/meet#top", false},
        {"https:///meet", false},
        {"file:///meet", false},
        {"ftp://acme.example/meet", false},
        {"meet", false},
    };
    for (const auto& [address, accepted] : cases) {
        SCOPED_TRACE(address);
        // Parsed in strict mode, so validateURL judges the URL exactly as written.
        const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
        if (accepted) {
            EXPECT_NO_THROW(MeetAPI::validateURL(url));
        } else {
            try {
                MeetAPI::validateURL(url);
                ADD_FAILURE() << "accepted";
            } catch (const PenlowError& error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("The organisation address is invalid — enter the secure "
                                         "meet address for your organisation."));
            }
        }
    }
    // The constructor applies the same check, so an http address that is not loopback fails as
    // soon as a MeetAPI is built.
    EXPECT_THROW(MeetAPI(QUrl(QStringLiteral("http://acme.example")), {}, HTTPClient()),
                 PenlowError);
}

} // namespace
} // namespace penlow
