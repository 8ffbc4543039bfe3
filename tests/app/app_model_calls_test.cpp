/*
 * Tests how the app model starts, stops, dismisses and fails calls, and how it keeps its list of
 * open calls in step with the fake meet server. Each test stores a session and opens calls on the
 * fake server, then builds the model with started() and drives its coroutines with run, drive or
 * settle. It then checks the model's capture, error, savedCallID and the URLs handed to the
 * workspace. Scripted responses held by a gate pause a request in flight, so a test can act while
 * it waits and check how listings, stops and dismissals are ordered. After each change of capture,
 * the test checks that the update gate's hold still tracks whether a capture exists.
 */
#include "app_fixture.h"

#include "core/server/qstring_printer.h"
#include "server/http_failure.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;

namespace {

class CallsTest : public AppModelTest {
protected:
    /// The model follows each change of its call into the update gate.
    void expectHeldFollowsCapture() {
        // Passes both while a capture exists and after it is gone, so a hold kept after the
        // capture ends, or dropped while it runs, fails here.
        EXPECT_EQ(model->updates()->captureIsHeld(), bool(model->capture()));
    }
    std::string meetingPath(const std::string& id, const std::string& suffix = "") const {
        // Builds the server path that scripted responses are keyed on: an id "m-1" with suffix
        // "/end" gives root + "/m-1/end".
        return meet.root() + "/" + id + suffix;
    }
};

TEST_F(CallsTest, StartStopAndFinishRecordTheSavedCallAndOpenTheLobby) {
    storeSession(acme, meet.token());
    // Opened on the server before the model starts, so the start-up listing already holds it.
    const std::string other = openCall(meet, "Other");
    AppModel& app = started();
    // An old line on show before the start; the successful start is expected to clear it.
    app.present(PenlowError(QStringLiteral("Old line.")));

    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    ASSERT_TRUE(app.capture());
    expectHeldFollowsCapture();
    EXPECT_FALSE(app.error());
    EXPECT_FALSE(app.startingCapture());
    EXPECT_FALSE(app.canStartCapture());
    const QString meeting = *app.capture()->meetingID();
    // The meeting shows among the open calls of a later listing too.
    app.dismissCapture(); // not finished: the views dismiss it themselves
    expectHeldFollowsCapture();

    ASSERT_TRUE(run(app.start("Second", "Acme", "", true)));
    const QString second = *app.capture()->meetingID();
    // Passing true is expected to open the lobby once the stop has finished.
    run(app.stop(true));

    EXPECT_FALSE(app.capture());
    expectHeldFollowsCapture();
    EXPECT_EQ(app.savedCallID(), second);
    EXPECT_FALSE(app.error());
    ASSERT_FALSE(workspace.opened.empty());
    EXPECT_EQ(workspace.opened.back().toString(), meetURL(acme) + QStringLiteral("/"));
    // The stopped meeting has moved on at the server, not just in the model.
    EXPECT_EQ(meet.meeting(second.toStdString())->status, "processing");
    EXPECT_NE(meeting, second);
    // Only the call opened before start-up is listed at this point.
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(other)});
}

TEST_F(CallsTest, AStartThatMayNotBeginChangesNothing) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    app.present(PenlowError(QStringLiteral("Kept.")));
    // A start while a capture exists returns false; comparing against "Kept." shows the refused
    // start neither cleared nor replaced the line on show.
    EXPECT_FALSE(run(app.start("Again", "Acme", "", true)));
    EXPECT_EQ(app.error(), QStringLiteral("Kept."));
}

// The start failures the member can meet, each with what stays of the call.
TEST_F(CallsTest, FailedStartsShowTheirLineAndKeepTheCallOnlyWhenItCanGoOn) {
    // One start failure: keepsCall says whether a capture survives, state (when set) is that
    // capture's expected state, and errorShown and permission say whether error() and
    // permissionError() are set.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool keepsCall;
        std::optional<CaptureState> state;
        bool errorShown;
        bool permission;
    };
    const std::vector<Case> cases{
        {"no member",
         [&] {
             run(keychain.remove(acme));
             // The model is rebuilt after the keychain entry goes, so it loads without a member.
             model.reset();
             started();
         },
         false,
         {},
         true,
         false},
        {"expired member",
         [&] {
             // A session stored with 60 is outlived by advancing the clock 61 seconds after
             // start-up, so it expires between loading and the start.
             storeSession(acme, meet.token(), 60);
             model.reset();
             started();
             clock->advance(std::chrono::seconds(61));
         },
         false,
         {},
         true,
         false},
        {"microphone refused",
         [&] {
             audio->prepareFailure = [] {
                 throw AudioCaptureError::microphonePermissionDenied();
             };
         },
         false,
         {},
         true,
         true},
        {"failure after the meeting exists",
         [&] {
             // The start route fails only after the meeting has been created, so the call is kept
             // and can go on.
             server.route("POST", meet.root() + "/[^/]+/start", [](const auto&, const auto&) {
                 return fake::FakeResponse::error(500, "boom", "The server failed.");
             });
         },
         true,
         {},
         true,
         false},
        {"signed out on the server", [&] { storeSession(acme, "cses_stale-token"); }, true,
         CaptureState::needsSignIn, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first restores a valid session, a fresh audio source and a fresh model, so no
        // case inherits another's state; arrange then changes what it needs.
        storeSession(acme, meet.token());
        audio = std::make_shared<PlayedAudio>();
        model.reset();
        started();
        c.arrange();
        // Counted after arrange, so only requests made by the start itself are compared below.
        const auto before = server.requestCount();

        EXPECT_FALSE(run(model->start("Weekly", "Acme", "", true)));

        EXPECT_EQ(bool(model->capture()), c.keepsCall);
        expectHeldFollowsCapture();
        EXPECT_FALSE(model->startingCapture());
        EXPECT_EQ(bool(model->error()), c.errorShown);
        EXPECT_EQ(bool(model->permissionError()), c.permission);
        if (c.state && model->capture()) {
            EXPECT_EQ(model->capture()->state(), *c.state);
        }
        // Only the two member-less cases match: the microphone case sets permission, and the other
        // two keep their call.
        if (!c.keepsCall && !c.permission && c.errorShown) {
            EXPECT_EQ(server.requestCount(), before) << "no request without a member";
        }
        // A kept capture is stopped so it cannot leak into the next case; its stop may itself
        // fail, so errors are swallowed.
        if (model->capture()) {
            try {
                run(model->capture()->stop());
            } catch (const Error&) {
            }
        }
    }
}

TEST_F(CallsTest, AStopThatFailsKeepsTheCallAndShowsItsError) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const std::string id = app.capture()->meetingID()->toStdString();
    // Four failures are queued, so each /end request the stop makes, up to four, gets a 500.
    for (int i = 0; i < 4; ++i)
        server.script("POST", meetingPath(id, "/end"),
                      fake::FakeResponse::error(500, "boom", "The server failed."));

    run(app.stop(true));
    ASSERT_TRUE(app.capture());
    EXPECT_NE(app.capture()->state(), CaptureState::finished);
    EXPECT_TRUE(app.error());
    EXPECT_FALSE(app.savedCallID());
    expectHeldFollowsCapture();
    // Although stop was asked to open the lobby, a failed stop opens no lobby URL.
    EXPECT_TRUE(std::none_of(workspace.opened.begin(), workspace.opened.end(), [&](const QUrl& u) {
        return u.toString() == meetURL(acme) + QStringLiteral("/");
    }));
}

TEST_F(CallsTest, ADismissalDuringTheStopLeavesTheSessionToFinishItsStop) {
    storeSession(acme, meet.token());
    AppModel& app = started();
    ASSERT_TRUE(run(app.start("Weekly", "Acme", "", true)));
    const std::string id = app.capture()->meetingID()->toStdString();
    auto gate = std::make_shared<fake::Gate>();
    // The /end answer succeeds but is held until the gate releases it.
    server.script("POST", meetingPath(id, "/end"),
                  fake::FakeResponse::json(200, {{"meeting", {{"id", id}}}}).heldBy(gate));

    bool stopped = false;
    // The coroutine takes the model and the flag as parameters, not captures, and sets the flag
    // only once stop(false) has fully returned.
    [](AppModel& model, bool& done) -> QCoro::Task<void> {
        co_await model.stop(false);
        done = true;
    }(app, stopped);
    // Drives until the stop is parked on the held /end request.
    ASSERT_TRUE(drive([&] { return gate->waiting() == 1; }));
    // Dismissing clears the capture at once, while the stop is still waiting on the server.
    app.dismissCapture();
    EXPECT_FALSE(app.capture());
    expectHeldFollowsCapture();

    gate->release();
    ASSERT_TRUE(drive([&] { return stopped; }));
    EXPECT_FALSE(app.capture());
    // The stop completes after the release but records no saved call, because its capture was
    // dismissed.
    EXPECT_FALSE(app.savedCallID());
}

// --- Open calls ---------------------------------------------------------------

TEST_F(CallsTest, StoppingAnOpenCallRemovesItAndRemembersItWithoutTheBrowser) {
    storeSession(acme, meet.token());
    const std::string first = openCall(meet, "First");
    const std::string second = openCall(meet, "Second");
    AppModel& app = started();
    ASSERT_EQ(app.openCalls().size(), 2u);

    // False means no browser: the test later checks that nothing was opened.
    run(app.stopOpenCall(QString::fromStdString(first), false));
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(second)});
    EXPECT_EQ(app.savedCallID(), QString::fromStdString(first));
    EXPECT_FALSE(app.stoppingOpenCall());
    // The server marks the meeting ended without a recording.
    EXPECT_EQ(meet.meeting(first)->status, "complete_unrecorded");
    EXPECT_TRUE(workspace.opened.empty());
}

// The server answered the listing before the stop ended the call: that answer
// must not bring the call back.
TEST_F(CallsTest, AListingThatBeganBeforeAStopCompletedDoesNotBringTheCallBack) {
    storeSession(acme, meet.token());
    const std::string first = openCall(meet, "First");
    const std::string second = openCall(meet, "Second");
    AppModel& app = started();
    ASSERT_EQ(app.openCalls().size(), 2u);
    auto gate = std::make_shared<fake::Gate>();
    // Holds the next listing answer at the server so it is sent before the stop ends the call but
    // delivered after.
    meet.holdNextListing(gate);

    app.refreshOpenCalls();
    ASSERT_TRUE(drive([&] { return gate->waiting() == 1; }));
    run(app.stopOpenCall(QString::fromStdString(first), false));
    ASSERT_EQ(meet.meeting(first)->status, "complete_unrecorded");
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(second)});

    // The held answer still lists the stopped call; the model is expected to drop it rather than
    // restore it.
    gate->release();
    settle();
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(second)});
    EXPECT_EQ(app.savedCallID(), QString::fromStdString(first));

    // A listing that begins after the stop shows what the server holds.
    run(app.refreshOpenCalls());
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(second)});
}

TEST_F(CallsTest, AConflictReloadsTheOpenCalls) {
    storeSession(acme, meet.token());
    const std::string live = openCall(meet, "Live");
    AppModel& app = started();
    // Listings made at start-up, so the reload after the conflict is counted on its own.
    const int listings = count(server, "GET " + meet.root());
    server.script("GET", meetingPath(live, "/recording/manifest"),
                  fake::FakeResponse::error(409, "conflict", "The call changed."));

    run(app.stopOpenCall(QString::fromStdString(live), true));
    EXPECT_FALSE(app.stoppingOpenCall());
    EXPECT_TRUE(app.error());
    EXPECT_FALSE(app.pendingOpenCallStop());
    // The 409 makes the model fetch the open calls once more.
    EXPECT_EQ(count(server, "GET " + meet.root()), listings + 1);
    EXPECT_TRUE(workspace.opened.empty());
}

TEST_F(CallsTest, AFailedRefreshShowsItsLineUntilALaterRefreshSucceeds) {
    storeSession(acme, meet.token());
    openCall(meet, "Live");
    AppModel& app = started();
    // The scripted 503 answers only the first listing; the second reaches the fake meet's own
    // listing and clears the line.
    server.script("GET", meet.root(), fake::FakeResponse::error(503, "down", "Down for a bit."));

    run(app.refreshOpenCalls());
    EXPECT_TRUE(app.error());
    // The failed refresh keeps the list it already had.
    EXPECT_EQ(app.openCalls().size(), 1u) << "the earlier list stays";

    run(app.refreshOpenCalls());
    EXPECT_FALSE(app.error());
}

// A call the server sent without its title cannot be listed, but the member
// must learn that one is missing: the calls that could be read stay listed,
// with the incomplete-answer line, until a listing is whole again.
TEST_F(CallsTest, ACallSentWithoutItsTitleLeavesTheOthersListedAndSaysOneIsMissing) {
    storeSession(acme, meet.token());
    const std::string live = openCall(meet, "Live");
    // An empty title makes this meeting unreadable to the model, so the start-up listing drops it.
    const std::string untitled = openCall(meet, "");
    AppModel& app = started();
    EXPECT_EQ(openCallIDs(), std::vector<QString>{QString::fromStdString(live)});
    EXPECT_EQ(app.error(), QStringLiteral("The server sent an incomplete response. Try again; "
                                          "details are below."));
    EXPECT_EQ(app.errorDetails(), QStringLiteral("The server response is missing title — check "
                                                 "the server version and retry."));

    // Gives the meeting a title at the server, so the next listing is whole and lists both calls.
    meet.withMeetings([&](auto& meetings) { meetings.at(untitled).title = "Untitled no more"; });
    run(app.refreshOpenCalls());
    EXPECT_EQ(openCallIDs(), (std::vector<QString>{QString::fromStdString(live),
                                                   QString::fromStdString(untitled)}));
    EXPECT_FALSE(app.error());
}

} // namespace
