/*
 * Edge cases of CaptureSession, driven through SessionFixture's fake meet server, upload queue,
 * audio source and clock. Covered: how audio events act in a failed versus a superseded call; how
 * a halt or a failed poll interacts with needsSignIn and resumeAfterSignIn; how stop reconciles
 * with the server when the recording is already stopped, the host is gone, a read fails, end fails
 * or a stray part runs; how upload failures show without hiding another line; and that releasing a
 * session mid-poll leaves it alone. Most tests compare the exact meet requests made after a count
 * taken before the action.
 */
#include "server/http_failure.h"
#include "session_fixture.h"

#include "../../server/qstring_printer.h"

#include <gtest/gtest.h>

namespace penlow {
namespace {

using fake::FakeResponse;
using test::failureOf;
using test::run;
using test::SessionFixture;
using test::spinUntil;
using test::statusOf;
using Lines = std::vector<std::string>;

// The error line a superseded call shows and a stop returns when the host session is gone.
const QString elsewhere =
    "This call was opened elsewhere — finish it in that session, or return to the browser lobby.";

/// The body of the n-th request (from 0) with this method and path suffix.
nlohmann::json bodyOf(const SessionFixture& f, const std::string& method, const std::string& suffix,
                      std::size_t from = 0) {
    // Scans the recorded requests from index from for the first with this method and path; with no
    // match it returns JSON null, which then fails any comparison.
    const auto all = f.server.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].method == method && all[i].path == f.meet.root() + suffix)
            return all[i].json();
    }
    return nullptr;
}

// Lets queued events reach the session (nothing to wait for when they are dropped).
void settle() {
    // The predicate is never true, so the loop runs the full 100 ms and delivers whatever is
    // queued.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
}

// A failure still lets the following meter event update elapsed and the health flags, and both the
// source's last remote segment and the pushed local one upload, giving two completions.
TEST(CaptureSessionEvents, failedCallsStillTakeAudioButASupersededOneTakesNothing) {
    SessionFixture f;
    f.startCall();
    // What the source delivered behind its failure, and its last segment.
    f.audio->lastSegments = {SessionFixture::segment(AudioChannel::remote, 0)};
    f.audio->channel.push(CaptureEvent::failure("The audio encoder stopped."));
    f.audio->channel.push(CaptureEvent::meter(2.0, true, false, true));
    f.push(AudioChannel::local, 0);
    ASSERT_TRUE(spinUntil([&] { return f.recordings.completions().size() == 2; }));
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    EXPECT_EQ(f.session->elapsed(), 2.0);
    EXPECT_TRUE(f.session->micHealthy());
    EXPECT_FALSE(f.session->systemHealthy());
    EXPECT_TRUE(f.session->silent());

    SessionFixture g;
    g.startCall();
    // With no host sessions listed, the poll that tick(5) triggers finds this call owned
    // elsewhere.
    g.setMeeting([](auto& meeting) { meeting.hostSessions.clear(); });
    g.tick(5);
    ASSERT_EQ(g.session->state(), CaptureState::superseded);
    // The audio source is stopped; a source that still delivers is ignored.
    g.audio->channel.push(CaptureEvent::meter(4.0, true, true, false));
    g.audio->channel.push(CaptureEvent::failure("late"));
    g.push(AudioChannel::local, 0);
    settle();
    EXPECT_EQ(g.session->elapsed(), 0.0);
    EXPECT_EQ(g.session->error(), elsewhere);
    EXPECT_EQ(g.recordings.completions().size(), 0u);
}

TEST(CaptureSessionSignIn, aHaltWhileWaitingForSignInShowsOnlyAfterTheResumption) {
    SessionFixture f;
    f.startCall();
    *f.token = "cses_expired";
    f.push(AudioChannel::local, 0);
    ASSERT_TRUE(spinUntil([&] { return f.session->state() == CaptureState::needsSignIn; }));
    const auto signInLine = f.session->error();
    ASSERT_NE(signInLine, std::nullopt);

    // The failure stops the audio but does not replace the sign-in line while waiting.
    f.audio->channel.push(CaptureEvent::failure("The audio encoder stopped."));
    ASSERT_TRUE(spinUntil([&] { return f.audio->stopped; }));
    EXPECT_EQ(f.session->state(), CaptureState::needsSignIn);
    EXPECT_EQ(f.session->error(), signInLine);

    *f.token = QString::fromStdString(f.meet.token());
    // The resumption reveals the halt: the state becomes failed with the encoder's message, and
    // details are set.
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    EXPECT_EQ(f.session->error(), QString("The audio encoder stopped."));
    EXPECT_NE(f.session->errorDetails(), std::nullopt);
    EXPECT_EQ(f.clock->sleeperCount(), 0u); // no monitor in a failed call
    // The waiting segment goes up all the same.
    ASSERT_TRUE(spinUntil([&] { return f.recordings.completions().size() == 1; }));

    // Outside needsSignIn the resumption changes nothing.
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.session->state(), CaptureState::failed);
}

// A 500 on the snapshot poll leaves the call listening with an error line that the next good poll
// does not clear; a 401 moves it to needsSignIn with a different line.
TEST(CaptureSessionSignIn, aRefusedOwnershipPollPausesAndAFailedOneIsShownWhileListening) {
    SessionFixture f;
    f.startCall();
    const std::string root = f.meet.root() + "/mtg-1";
    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::error(500, "internal", "Oops."));
    f.tick(5);
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    const auto pollFailure = f.session->error();
    EXPECT_NE(pollFailure, std::nullopt);
    // The next poll succeeds; the line stays until something replaces it.
    const auto before = f.server.requestCount();
    f.tick(5);
    // A successful poll reads the snapshot and then the manifest.
    EXPECT_EQ(f.requests(before),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest"}));
    EXPECT_EQ(f.session->error(), pollFailure);

    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::error(401, "session_expired", "Your session has expired."));
    f.tick(5);
    EXPECT_EQ(f.session->state(), CaptureState::needsSignIn);
    EXPECT_NE(f.session->error(), pollFailure);
    // A poll while waiting for sign-in says nothing more.
    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::error(500, "internal", "Oops."));
    const auto waiting = f.session->error();
    // A failing poll while waiting for sign-in leaves the sign-in line as it was.
    run(f.session->pollOwnership());
    EXPECT_EQ(f.session->error(), waiting);

    // A good resumption clears the line and returns to listening.
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    EXPECT_EQ(f.session->error(), std::nullopt);
    // The monitor again, once it has gone back to sleep.
    EXPECT_TRUE(spinUntil([&] { return f.clock->sleeperCount() == 1; }));
}

// The gate holds the snapshot answer, so the first stop is parked at its first read; a second stop
// then returns at once while the state is uploading, and releasing the gate lets the first finish.
TEST(CaptureSessionStop, aSecondStopWhileOneRunsReturnsAtOnce) {
    SessionFixture f;
    f.startCall();
    auto gate = std::make_shared<fake::Gate>();
    const auto hosts = f.meet.meeting("mtg-1")->hostSessions;
    f.server.script("GET", f.meet.root() + "/mtg-1/sessions/snapshot",
                    FakeResponse::json(200, {{"presence", {{{"id", hosts.at(0)}}}}}).heldBy(gate));
    auto first = f.session->stop();
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    run(f.session->stop());
    EXPECT_EQ(f.session->state(), CaptureState::uploading);
    gate->release();
    run(std::move(first));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

TEST(CaptureSessionStop, aRecordingTheServerAlreadyStoppedIsOnlyEnded) {
    SessionFixture f;
    f.startCall();
    // With the last part already stopped on the server, stop sends no POST to /recording, only
    // /end.
    f.setMeeting([](auto& meeting) { meeting.parts.back().state = "stopped"; });
    const auto before = f.server.requestCount();
    run(f.session->stop());
    EXPECT_EQ(f.requests(before), (Lines{"GET /mtg-1/sessions/snapshot",
                                         "GET /mtg-1/recording/manifest", "POST /mtg-1/end"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

TEST(CaptureSessionStop, aHostSessionGoneDuringTheStopSupersedesTheCall) {
    SessionFixture f;
    f.startCall();
    // The only listed host is another session, so stop reads the snapshot and manifest, supersedes
    // the call and throws, without ending the meeting.
    f.setMeeting([](auto& meeting) { meeting.hostSessions = {"hs-elsewhere"}; });
    const auto before = f.server.requestCount();
    EXPECT_EQ(failureOf(f.session->stop()), elsewhere);
    EXPECT_EQ(f.requests(before),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest"}));
    EXPECT_EQ(f.session->state(), CaptureState::superseded);
    EXPECT_EQ(f.session->error(), elsewhere);
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "live");
}

// The stop's POST to /recording fails, and the second snapshot read, made to reconcile, answers
// 503; that 503 becomes the stop's error, while the call stays failed and stoppable.
TEST(CaptureSessionStop, aFailedReconciliationReadIsTheFailureAndTheStopStaysPending) {
    SessionFixture f;
    f.startCall();
    const std::string root = f.meet.root() + "/mtg-1";
    f.server.script("POST", root + "/recording", FakeResponse::error(502, "bad_gateway", "Down."));
    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::json(200, {{"presence", {{{"id", "hs-2"}}}}}));
    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::error(503, "unavailable", "Later."));
    EXPECT_EQ(statusOf(f.session->stop()), 503);
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    EXPECT_NE(f.session->error(), std::nullopt);
    EXPECT_TRUE(f.session->canStop());

    // A refused sign-in while failed, then the resumption: the stop runs again.
    f.server.script("GET", root + "/sessions/snapshot",
                    FakeResponse::error(401, "session_expired", "Your session has expired."));
    run(f.session->pollOwnership());
    ASSERT_EQ(f.session->state(), CaptureState::needsSignIn);
    const auto before = f.server.requestCount();
    // The resumption reruns the whole stop: reads, stop of the recording, then end.
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.requests(before),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest",
                     "POST /mtg-1/recording", "POST /mtg-1/end"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
    EXPECT_EQ(f.session->error(), std::nullopt);
}

TEST(CaptureSessionStop, aFailedEndKeepsTheRecordingStoppedForTheNextStop) {
    SessionFixture f;
    f.startCall();
    const std::string root = f.meet.root() + "/mtg-1";
    // With end failing, the recording is left stopped, so the next stop skips the POST to
    // /recording and only reads and ends.
    f.server.script("POST", root + "/end", FakeResponse::error(500, "internal", "Oops."));
    EXPECT_EQ(statusOf(f.session->stop()), 500);
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    const auto before = f.server.requestCount();
    run(f.session->stop());
    EXPECT_EQ(f.requests(before), (Lines{"GET /mtg-1/sessions/snapshot",
                                         "GET /mtg-1/recording/manifest", "POST /mtg-1/end"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

// Start fails at POST /recording, yet the server then lists a running part; only with this host
// present does stop send stop with the server's recording_id, and otherwise it fails with no
// writes and stays stoppable.
TEST(CaptureSessionCleanup, aRunningPartIsStoppedByTheServersIdOnlyWhenThisHostIsPresent) {
    for (const bool hostPresent : {true, false}) {
        SCOPED_TRACE(hostPresent);
        SessionFixture f;
        const std::string root = f.meet.root() + "/mtg-1";
        f.server.script("POST", root + "/recording", FakeResponse::error(500, "internal", "Oops."));
        EXPECT_EQ(statusOf(f.session->start("Weekly", "Acme", "", true)), 500);
        f.setMeeting([&](auto& meeting) {
            meeting.parts.push_back({"rec-listed", "recording"});
            if (!hostPresent)
                meeting.hostSessions.clear();
        });
        const auto before = f.server.requestCount();
        if (hostPresent) {
            run(f.session->stop());
            EXPECT_EQ(f.requests(before),
                      (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest",
                             "POST /mtg-1/recording", "POST /mtg-1/end"}));
            EXPECT_EQ(bodyOf(f, "POST", "/mtg-1/recording", before),
                      (nlohmann::json{{"action", "stop"}, {"recording_id", "rec-listed"}}));
            EXPECT_EQ(f.session->state(), CaptureState::finished);
            EXPECT_EQ(f.meet.meeting("mtg-1")->status, "processing");
        } else {
            EXPECT_EQ(failureOf(f.session->stop()),
                      "The recording start could not be reconciled — open this call in the "
                      "browser and stop the active recording.");
            EXPECT_EQ(f.requests(before),
                      (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest"}));
            EXPECT_EQ(f.session->state(), CaptureState::failed);
            EXPECT_TRUE(f.session->canStop());
        }
    }
}

// Three 503 PUTs surface as the session's error, with details naming 503, while the call keeps
// listening; the line clears once the queue has caught up.
TEST(CaptureSessionMonitor, uploadFailuresShowWhileTheyLastButNeverHideAnotherLine) {
    SessionFixture f;
    f.startCall();
    for (int i = 0; i < 3; ++i)
        f.recordings.scriptPut(FakeResponse::error(503, "unavailable", "Later."));
    f.push(AudioChannel::local, 0);
    ASSERT_TRUE(f.drive([&] { return f.session->error().has_value(); }));
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    EXPECT_TRUE(f.session->errorDetails().value_or("").contains("503"));
    // Gone once the queue has caught up.
    ASSERT_TRUE(
        f.drive([&] { return !f.session->error() && f.recordings.completions().size() == 1; }));

    f.server.script("GET", f.meet.root() + "/mtg-1/sessions/snapshot",
                    FakeResponse::error(500, "internal", "Oops."));
    run(f.session->pollOwnership());
    const auto pollFailure = f.session->error();
    ASSERT_NE(pollFailure, std::nullopt);
    // With a poll failure already showing, fresh upload failures set only uploads().error, and the
    // poll line survives their recovery and a later tick.
    for (int i = 0; i < 3; ++i)
        f.recordings.scriptPut(FakeResponse::error(503, "unavailable", "Later."));
    f.push(AudioChannel::local, 1);
    ASSERT_TRUE(f.drive([&] { return f.session->uploads().error.has_value(); }));
    EXPECT_EQ(f.session->error(), pollFailure);
    ASSERT_TRUE(f.drive([&] { return f.recordings.completions().size() == 2; }));
    f.tick(1);
    EXPECT_EQ(f.session->error(), pollFailure);
}

TEST(CaptureSessionStop, audioLeftUnsentShowsTheUploadsLastServerAnswer) {
    SessionFixture f;
    f.startCall();
    // Twenty failing PUTs keep the stop's upload from completing before the stop gives up.
    for (int i = 0; i < 20; ++i)
        f.recordings.scriptPut(FakeResponse::error(503, "unavailable", "Later."));
    f.audio->lastSegments = {SessionFixture::segment(AudioChannel::local, 0)};
    std::optional<QString> failure;
    bool ended = false;
    // Catches Error so that ended marks completion whether or not stop throws, letting drive pump
    // until then.
    auto stopping = [&]() -> QCoro::Task<void> {
        try {
            co_await f.session->stop();
        } catch (const Error& error) {
            failure = error.localizedDescription();
        }
        ended = true;
    };
    auto task = stopping();
    ASSERT_TRUE(f.drive([&] { return ended; }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith("Some audio has not uploaded"));
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    // The stop's failure says audio is unsent, while the session line shows the upload's last
    // server answer; the meeting stays live.
    EXPECT_FALSE(f.session->error().value_or("").startsWith("Some audio has not uploaded"));
    EXPECT_TRUE(f.session->errorDetails().value_or("").contains("503"));
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "live");
}

TEST(CaptureSessionMonitor, aSessionReleasedDuringAnOwnershipPollIsLeftAlone) {
    SessionFixture f;
    f.startCall();
    auto gate = std::make_shared<fake::Gate>();
    // The held answer names another host, which would supersede the call if the session still
    // acted on it.
    f.server.script(
        "GET", f.meet.root() + "/mtg-1/sessions/snapshot",
        FakeResponse::json(200, {{"presence", {{{"id", "hs-elsewhere"}}}}}).heldBy(gate));
    // Four ticks plus one second reach the 5 s ownership poll, which then waits at the gate.
    f.tick(4);
    f.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    const auto before = f.server.requestCount();
    // The session is released while its poll waits; after the answer arrives there are no further
    // requests, no audio stop and no change to the meeting.
    f.session.reset();
    gate->release();
    settle();
    f.clock->advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(f.server.requestCount(), before);
    EXPECT_EQ(f.audio->stopCalls, 0);
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "live");
}

} // namespace
} // namespace penlow
