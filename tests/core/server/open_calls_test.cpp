/*
 * Tests the open-call part of the meet API against a scripted fake meetings server: listing live
 * hosted calls, parsing their start timestamps, stopping a call and turning refresh failures into
 * messages. Each fixture test seeds meetings through the fake service or scripts raw answers with
 * server.script, runs the coroutine to completion with test::run, then checks the exact "METHOD
 * path" lines the server logged. The stop tests fix the call order: read the recording manifest,
 * post a stop for its last part when there is one, post end, and re-read the manifest or the
 * meeting only to reconcile a step that failed. clearRequests between scenarios keeps each line
 * check to a single stop.
 */
#include "base/error.h"
#include "coroutine_runner.h"
#include "meet_fixture.h"
#include "qstring_printer.h"
#include "server/http_failure.h"
#include "server/open_call.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;
using Meeting = fake::FakeMeetService::Meeting;

// Seeds meetings into the fake service and formats expected request lines as "METHOD path" under
// the fixture's meetings root, the same form server.lines() returns.
class OpenCallsTest : public ::testing::Test {
protected:
    // Every seeded meeting gets the same title and counterpart, and only the status "live" marks
    // it started. Parts are (id, state) pairs served as the recording manifest. The return value
    // is whatever addMeeting gives back.
    std::string add(const std::string& id, const std::string& status,
                    std::vector<fake::FakeMeetService::Part> parts = {}) {
        Meeting meeting;
        meeting.id = id;
        meeting.title = "Weekly";
        meeting.counterpart = "Acme";
        meeting.status = status;
        meeting.started = status == "live";
        meeting.parts = std::move(parts);
        return f.meet.addMeeting(meeting);
    }
    std::string get(const std::string& suffix) const { return "GET " + f.at(suffix); }
    std::string post(const std::string& suffix) const { return "POST " + f.at(suffix); }

    test::MeetFixture f;
};

// A call is kept only when it is an object of this app's kind, live, and has is_host exactly true.
// m2 (other kind), m3 (ended), m4 (is_host 1) and the bare string are dropped silently. The
// element with an empty id and the one with no title are dropped too, but they mark the list
// incomplete.
TEST_F(OpenCallsTest, listsOnlyLiveHostedCallsOfThisAppAndSaysWhenOneCameIncomplete) {
    using nlohmann::json;
    const json meetings = json::array({
        {{"id", "m1"},
         {"title", "Weekly"},
         {"counterpart", "Acme"},
         {"kind", "penlow"},
         {"status", "live"},
         {"is_host", true},
         {"started_at", "2025-03-01T10:15:30.250Z"}},
        {{"id", "m2"},
         {"title", "Other kind"},
         {"kind", "zoom"},
         {"status", "live"},
         {"is_host", true}},
        {{"id", "m3"},
         {"title", "Ended"},
         {"kind", "penlow"},
         {"status", "ended"},
         {"is_host", true}},
        {{"id", "m4"},
         {"title", "Host as number"},
         {"kind", "penlow"},
         {"status", "live"},
         {"is_host", 1}},
        {{"id", ""}, {"title", "No id"}, {"kind", "penlow"}, {"status", "live"}, {"is_host", true}},
        {{"id", "m6"}, {"kind", "penlow"}, {"status", "live"}, {"is_host", true}},
        {{"id", "m7"},
         {"title", "Null counterpart"},
         {"counterpart", nullptr},
         {"kind", "penlow"},
         {"status", "live"},
         {"is_host", true},
         {"started_at", "2025-03-01T12:00:00+02:00"}},
        {{"id", "m8"},
         {"title", "Empty counterpart"},
         {"counterpart", ""},
         {"kind", "penlow"},
         {"status", "live"},
         {"is_host", true},
         {"started_at", "2025-03-01"}},
        "not an object",
    });
    // This scripted answer replaces whatever the fake service would itself serve for the
    // collection GET.
    f.server.script("GET", f.at(""), FakeResponse::json(200, {{"meetings", meetings}}));
    const OpenCallList list = test::run(f.api().livePenlowMeetings());
    // Times come out in UTC: m7's 12:00 at +02:00 becomes 10:00. m8's date without a time gives no
    // timestamp, but the call itself is kept. A null counterpart reads as "Unknown counterpart",
    // while an empty one stays empty.
    const std::vector<OpenCall> expected = {
        {"m1", "Weekly", "Acme", QDateTime(QDate(2025, 3, 1), QTime(10, 15, 30, 250), Qt::UTC)},
        {"m7", "Null counterpart", "Unknown counterpart",
         QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC)},
        {"m8", "Empty counterpart", "", std::nullopt},
    };
    EXPECT_EQ(list.calls, expected);
    // The calls left out (no id, no title) are the member's too: the list
    // says the answer was incomplete, naming the first field missing.
    ASSERT_TRUE(list.incomplete);
    EXPECT_EQ(list.incomplete->humanLine(),
              QStringLiteral("The server sent an incomplete response. Try again; details are "
                             "below."));
    // The detail names only the first missing field it met: id, from the element with the empty
    // id.
    EXPECT_EQ(list.incomplete->detailLine(),
              QStringLiteral("The server response is missing id — check the server version and "
                             "retry."));
    // Listing sends exactly one GET with an empty body.
    EXPECT_EQ(f.server.lines(), std::vector<std::string>{get("")});
    EXPECT_EQ(f.server.requests()[0].body, "");

    // Elements that are not live hosted calls of this app are no loss.
    f.server.script("GET", f.at(""),
                    FakeResponse::json(200, {{"meetings", {meetings[1], meetings[3], "x"}}}));
    // With only ignorable elements left, the result equals the default list: no calls and no
    // incomplete marker.
    EXPECT_EQ(test::run(f.api().livePenlowMeetings()), OpenCallList{});

    // A meetings value that is an object, a bare array, and an object without meetings all give an
    // empty, complete list rather than an error.
    for (const char* answer : {R"({"meetings":{}})", R"([])", R"({})"}) {
        f.server.script("GET", f.at(""), FakeResponse::text(200, answer, "application/json"));
        EXPECT_EQ(test::run(f.api().livePenlowMeetings()), OpenCallList{}) << answer;
    }
}

// Only full date-times with seconds and a zone pass. T and Z match in either case. Fractions are
// cut to milliseconds, so .123456 gives 123. Offsets are moved to UTC, so 13:30 at +01:30 is
// 12:00Z. A missing zone or seconds, a space or basic format, a leading blank, an offset without a
// colon, month 13, or a February 30 each give nullopt.
TEST(OpenCallTimestamps, acceptOnlyStrictInternetDateTimes) {
    const QDateTime noon(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2025-03-01T12:00:00Z", noon},
        {"2025-03-01t12:00:00z", noon},
        {"2025-03-01T12:00:00.5Z", noon.addMSecs(500)},
        {"2025-03-01T12:00:00.123456Z", noon.addMSecs(123)},
        {"2025-03-01T13:30:00+01:30", noon},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T12:00:00", std::nullopt},
        {"2025-03-01T12:00Z", std::nullopt},
        {"2025-03-01 12:00:00Z", std::nullopt},
        {"2025-13-01T12:00:00Z", std::nullopt},
        {"2025-02-30T12:00:00Z", std::nullopt},
        {"20250301T120000Z", std::nullopt},
        {" 2025-03-01T12:00:00Z", std::nullopt},
        {"2025-03-01T12:00:00+0100", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(OpenCall::parseTimestamp(QString::fromUtf8(text)), expected) << text;
}

// With parts rec-1 stopped and rec-2 recording, the stop names rec-2, the last part, in a JSON
// body. The end POST carries no Content-Type header, and afterwards the fake reports the meeting
// as processing.
TEST_F(OpenCallsTest, stopsTheRecordingThenEndsTheMeeting) {
    add("m1", "live", {{"rec-1", "stopped"}, {"rec-2", "recording"}});
    test::run(f.api().stopOpenCall("m1"));
    EXPECT_EQ(f.server.lines(), (std::vector<std::string>{get("/m1/recording/manifest"),
                                                          post("/m1/recording"), post("/m1/end")}));
    const auto requests = f.server.requests();
    EXPECT_EQ(requests[1].body, R"({"action":"stop","recording_id":"rec-2"})");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[2].hasHeader("Content-Type"));
    EXPECT_EQ(f.meet.meeting("m1")->status, "processing");

    // A meeting without parts skips the recording POST entirely. clearRequests leaves only m2's
    // lines to check.
    add("m2", "live");
    f.server.clearRequests();
    test::run(f.api().stopOpenCall("m2"));
    EXPECT_EQ(f.server.lines(),
              (std::vector<std::string>{get("/m2/recording/manifest"), post("/m2/end")}));
}

// A failed stop POST is followed by a manifest re-read, and a failed end by a GET of the meeting.
// The fake answers 409 for steps already done, and these reads let the stop treat such steps as
// done.
TEST_F(OpenCallsTest, reconcilesStepsTheServerAlreadyDid) {
    // The recording is already stopped (409), and the meeting already ended (409): a repeat
    // succeeds.
    add("m1", "complete", {{"rec-1", "stopped"}});
    test::run(f.api().stopOpenCall("m1"));
    EXPECT_EQ(f.server.lines(), (std::vector<std::string>{
                                    get("/m1/recording/manifest"), post("/m1/recording"),
                                    get("/m1/recording/manifest"), post("/m1/end"), get("/m1")}));

    // An end that fails with 500 for a meeting that ended without audio still succeeds.
    add("m2", "complete_unrecorded");
    // This 500 is scripted for m2's end only. The read-back of a meeting whose status is not live
    // still lets the stop succeed.
    f.server.script("POST", f.at("/m2/end"), FakeResponse::error(500, "oops", "Oops."));
    f.server.clearRequests();
    test::run(f.api().stopOpenCall("m2"));
    EXPECT_EQ(f.server.lines(), (std::vector<std::string>{get("/m2/recording/manifest"),
                                                          post("/m2/end"), get("/m2")}));

    // The same for a meeting still live throws the end's failure.
    add("m3", "live");
    f.server.script("POST", f.at("/m3/end"), FakeResponse::error(500, "oops", "Oops."));
    // The thrown failure keeps the status and the full path of the end request, not of the
    // read-back that followed it.
    try {
        test::run(f.api().stopOpenCall("m3"));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 500);
        EXPECT_EQ(failure.path(), QString::fromStdString(f.at("/m3/end")));
    }

    // A stop refused for another reason while the part still records throws the stop's failure.
    add("m4", "live", {{"rec-9", "recording"}});
    // A 409 on the stop while the re-read manifest still shows the part recording is rethrown.
    // Nothing after the re-read is sent, not even end.
    f.server.script("POST", f.at("/m4/recording"), FakeResponse::error(409, "conflict", "Busy."));
    f.server.clearRequests();
    try {
        test::run(f.api().stopOpenCall("m4"));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 409);
    }
    EXPECT_EQ(f.server.lines(),
              (std::vector<std::string>{get("/m4/recording/manifest"), post("/m4/recording"),
                                        get("/m4/recording/manifest")}));
}

// A 403 on the stop or a 401 on end is rethrown at once, with no manifest re-read and no meeting
// read-back.
TEST_F(OpenCallsTest, signInRefusalsStopAtOnceWithoutRecoveryReads) {
    add("m1", "live", {{"rec-1", "recording"}});
    f.server.script("POST", f.at("/m1/recording"), FakeResponse::error(403, "forbidden", "No."));
    EXPECT_THROW(test::run(f.api().stopOpenCall("m1")), HTTPFailure);
    EXPECT_EQ(f.server.lines(),
              (std::vector<std::string>{get("/m1/recording/manifest"), post("/m1/recording")}));

    add("m2", "live");
    f.server.script("POST", f.at("/m2/end"),
                    FakeResponse::error(401, "session_expired", "Expired."));
    f.server.clearRequests();
    EXPECT_THROW(test::run(f.api().stopOpenCall("m2")), HTTPFailure);
    EXPECT_EQ(f.server.lines(),
              (std::vector<std::string>{get("/m2/recording/manifest"), post("/m2/end")}));

    // A recovery read that fails throws the read's failure.
    add("m3", "live");
    f.server.script("POST", f.at("/m3/end"), FakeResponse::error(500, "oops", "Oops."));
    // End fails with 500 and the read-back fails with 404, so the 404 is thrown instead of the
    // 500.
    f.server.script("GET", f.at("/m3"), FakeResponse::error(404, "gone", "Gone."));
    try {
        test::run(f.api().stopOpenCall("m3"));
        FAIL() << "expected HTTPFailure";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 404);
    }

    // A last part without an id stops nothing.
    f.server.script("GET", f.at("/m3/recording/manifest"),
                    FakeResponse::json(200, {{"parts", {{{"state", "recording"}}}}}));
    f.server.clearRequests();
    // The last part has a state but no id, so the stop throws PenlowError right after the manifest
    // read and posts nothing.
    EXPECT_THROW(test::run(f.api().stopOpenCall("m3")), PenlowError);
    EXPECT_EQ(f.server.lines(), std::vector<std::string>{get("/m3/recording/manifest")});
}

// 401 and 403 get the sign-in line. Their detail is the failure's own detail, or the diagnostic's
// when one is given. Any other failure shows the diagnostic unchanged, or the error's own
// presentation when there is none.
TEST(OpenCallRefreshFailure, asksForSignInOnlyForRefusals) {
    const HTTPFailure forbidden(403, R"({"error":{"code":"forbidden"}})", "/meet/api/v1/meetings");
    const auto refused = OpenCall::refreshFailure(forbidden, std::nullopt);
    EXPECT_EQ(refused.humanLine(),
              QStringLiteral("Couldn't check for open calls — sign in again."));
    EXPECT_EQ(refused.detailLine(), forbidden.detailLine());

    const ErrorPresentation diagnostic(
        QStringLiteral("Last line."),
        QStringLiteral("HTTP 502 · unknown · bad gateway · /meet/api/v1/meetings"));
    const TransportError lost(TransportError::Kind::connectionLost, QStringLiteral("Lost."));
    EXPECT_EQ(OpenCall::refreshFailure(lost, diagnostic), diagnostic);
    EXPECT_EQ(OpenCall::refreshFailure(lost, std::nullopt), ErrorPresentation(lost));
    const auto withDiagnostic = OpenCall::refreshFailure(HTTPFailure(401, "", "/x"), diagnostic);
    EXPECT_EQ(withDiagnostic.detailLine(), diagnostic.detailLine());
    EXPECT_EQ(withDiagnostic.humanLine(),
              QStringLiteral("Couldn't check for open calls — sign in again."));
}

} // namespace
} // namespace penlow
