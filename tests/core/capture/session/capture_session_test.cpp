/*
 * Tests CaptureSession against the fake meet, recording and snapshot services, a manual clock and
 * a scripted audio source from SessionFixture. A start runs a fixed order of meet requests; while
 * listening, a monitor wakes once per clock second and checks ownership on the fifth tick;
 * segments upload as they arrive; a stop drains the last segments before it stops the recording
 * and ends the call. The tests compare the request lines made after a saved request count, so each
 * one checks only the steps it caused. They also cover the guards, pausing and resuming after
 * sign-in, failed steps judged by the server's state, and supersession.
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

// The meet requests a successful start makes, in this order, with the meetings root cut off; "POST
// /" is the root itself, because requests() turns an empty path into "/".
const Lines startOrder{"POST /",
                       "GET /mtg-1/consent",
                       "POST /mtg-1/start",
                       "POST /mtg-1/consent/ack",
                       "POST /mtg-1/sessions",
                       "POST /mtg-1/recording"};
// The failure every stop gives when no recording is listening: before any start, after a finished
// call, and after supersession.
const QString noActiveRecording =
    "There is no active recording owned by this app — open the call in your browser to review "
    "its status.";

TEST(CaptureSession, startsListensAndStopsInTheServerOrderWithEveryLastSegment) {
    SessionFixture f;
    f.startCall();
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    EXPECT_EQ(f.session->meetingID(), QString("mtg-1"));
    EXPECT_EQ(f.requests(), startOrder);
    EXPECT_EQ(f.audio->prepares, 1);
    EXPECT_EQ(f.audio->begins, 1);

    // Status every second; the first ownership check on the fifth.
    const auto beforeTicks = f.server.requestCount();
    // Four ticks make no meet requests at all; only the fifth brings the snapshot and manifest
    // reads of the ownership check.
    f.tick(4);
    EXPECT_EQ(f.requests(beforeTicks), Lines{});
    f.tick(1);
    EXPECT_EQ(f.requests(beforeTicks),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest"}));

    // Sequence 0 on each channel, then a meter event giving elapsed 1.5 and both health flags; two
    // completions on the fake recording service mean both segments went through presign, PUT and
    // completion.
    f.push(AudioChannel::local, 0);
    f.push(AudioChannel::remote, 0);
    f.audio->channel.push(CaptureEvent::meter(1.5, true, true, false));
    ASSERT_TRUE(spinUntil([&] { return f.recordings.completions().size() == 2; }));
    EXPECT_EQ(f.session->elapsed(), 1.5);
    EXPECT_TRUE(f.session->micHealthy());
    EXPECT_TRUE(f.session->systemHealthy());
    // The upload counters can lag behind the completions the server records, so this waits up to
    // 50 rounds of 10 ms, moving the clock one second per round, until both counters reach one.
    for (int i = 0; i < 50 && f.session->uploads().local + f.session->uploads().remote < 2; ++i) {
        spinUntil([] { return false; }, std::chrono::milliseconds(10));
        f.tick(1);
    }
    EXPECT_EQ(f.session->uploads().local, 1);
    EXPECT_EQ(f.session->uploads().remote, 1);

    // ScriptedAudio::stop pushes these before it finishes the stream, so the stop must take and
    // upload them.
    f.audio->lastSegments = {SessionFixture::segment(AudioChannel::local, 1),
                             SessionFixture::segment(AudioChannel::remote, 1)};
    const auto beforeStop = f.server.requestCount();
    run(f.session->stop());
    // A stop re-checks ownership (snapshot, manifest), stops the recording, then ends the call.
    EXPECT_EQ(f.requests(beforeStop),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest",
                     "POST /mtg-1/recording", "POST /mtg-1/end"}));
    // The last segments are all uploaded before the recording stops.
    const Lines all = f.requests(beforeStop, true);
    // Four meet requests plus three segment requests (presign, storage PUT, completion) for each
    // of the two last segments: 4 + 2 × 3 = 10.
    EXPECT_EQ(all.size(), 4u + 2 * 3);
    // With the recording stop second to last, all six segment requests came before it and only the
    // end follows.
    EXPECT_EQ(all[all.size() - 2], "POST /mtg-1/recording");

    EXPECT_EQ(f.session->state(), CaptureState::finished);
    EXPECT_EQ(f.session->error(), std::nullopt);
    // Each channel's count includes the segment uploaded while listening and the one left for the
    // stop.
    EXPECT_EQ(f.session->uploads().local, 2);
    EXPECT_EQ(f.session->uploads().remote, 2);
    EXPECT_EQ(f.session->uploads().pending, 0);
    EXPECT_FALSE(f.session->micHealthy());
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "processing");
    // The bytes stored per kind must be segment 0 followed by segment 1, so nothing was lost,
    // repeated or reordered.
    for (auto channel : allAudioChannels) {
        const auto kind = rawValue(channel).toStdString();
        EXPECT_EQ(f.recordings.bytes(kind), (SessionFixture::segment(channel, 0).bytes() +
                                             SessionFixture::segment(channel, 1).bytes())
                                                .toStdString());
    }
}

TEST(CaptureSession, guardsRefuseWithoutChangingAnything) {
    SessionFixture f;
    // Both guards fail before any request is made, and the state stays idle.
    EXPECT_EQ(failureOf(f.session->stop()), noActiveRecording);
    // The last argument is the acknowledgement flag; false here trips the disclosure guard.
    EXPECT_EQ(failureOf(f.session->start("Weekly", "Acme", "", false)),
              "The disclosure has not been acknowledged — say the disclosure to the other "
              "participants and tick the checkbox before starting.");
    EXPECT_EQ(f.session->state(), CaptureState::idle);
    EXPECT_EQ(f.server.requestCount(), 0u);

    // The acknowledgement is still false below, but the finished state is checked first, so the
    // call-open message wins.
    f.startCall();
    run(f.session->stop());
    // The state guard comes before the disclosure guard.
    EXPECT_EQ(failureOf(f.session->start("Weekly", "Acme", "", false)),
              "A call is already open — finish it before starting another call.");
    EXPECT_EQ(failureOf(f.session->stop()), noActiveRecording);
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

TEST(CaptureSession, signInRefusedDuringTheStartResumesOnlyTheMissingSteps) {
    SessionFixture f;
    // Only the sessions POST fails, with a 401, so the start stops after the consent
    // acknowledgement.
    f.server.script("POST", f.meet.root() + "/mtg-1/sessions",
                    FakeResponse::error(401, "session_expired", "Your session has expired."));
    EXPECT_EQ(statusOf(f.session->start("Weekly", "Acme", "", true)), 401);
    EXPECT_EQ(f.session->state(), CaptureState::needsSignIn);
    EXPECT_NE(f.session->error(), std::nullopt);
    EXPECT_EQ(f.session->meetingID(), QString("mtg-1"));
    // The audio stays prepared, neither stopped nor begun, so a resume can begin it.
    EXPECT_EQ(f.audio->stopCalls, 0); // the prepared audio waits for the sign-in
    EXPECT_EQ(f.audio->begins, 0);

    const auto before = f.server.requestCount();
    // The resume reads the consent again and repeats only the two steps that had not run; the
    // create, start and acknowledgement are not sent twice.
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.requests(before),
              (Lines{"GET /mtg-1/consent", "POST /mtg-1/sessions", "POST /mtg-1/recording"}));
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    EXPECT_EQ(f.session->error(), std::nullopt);
    EXPECT_EQ(f.audio->begins, 1);
    run(f.session->stop());
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

TEST(CaptureSession, signInRefusedByTheUploadsPausesThemAndLosesNothing) {
    SessionFixture f;
    f.startCall();
    *f.token = "cses_expired";
    f.push(AudioChannel::local, 0);
    ASSERT_TRUE(spinUntil([&] { return f.session->state() == CaptureState::needsSignIn; }));
    f.push(AudioChannel::local, 1);
    f.push(AudioChannel::remote, 0);
    // Events are taken in order: once the meter after them has arrived, the
    // segments are queued behind the pause.
    f.audio->channel.push(CaptureEvent::meter(20.0, true, true, false));
    ASSERT_TRUE(spinUntil([&] { return f.session->elapsed() == 20.0; }));
    // Not even segment 0 has completed, and the audio is not stopped by the pause.
    EXPECT_EQ(f.recordings.completions().size(), 0u);
    EXPECT_EQ(f.audio->stopCalls, 0);

    *f.token = QString::fromStdString(f.meet.token());
    run(f.session->resumeAfterSignIn());
    EXPECT_EQ(f.session->state(), CaptureState::listening);
    // drive moves the clock through any waits until all three held segments complete: local 0 and
    // 1, remote 0.
    ASSERT_TRUE(f.drive([&] { return f.recordings.completions().size() == 3; }));
    EXPECT_EQ(f.recordings.completions("audio_local").size(), 2u);
    // The monitor runs again: it goes back to sleep once its tick is done.
    EXPECT_TRUE(spinUntil([&] { return f.clock->sleeperCount() > 0; }));
    run(f.session->stop());
    EXPECT_EQ(f.session->uploads().local, 2);
    EXPECT_EQ(f.session->uploads().remote, 1);
}

TEST(CaptureSession, stopRefusedAtTheEndResumesWithOnlyTheEnd) {
    SessionFixture f;
    f.startCall();
    // A 403 on the end puts the session in needsSignIn just as a 401 does.
    f.server.script("POST", f.meet.root() + "/mtg-1/end",
                    FakeResponse::error(403, "forbidden", "Sign in again."));
    EXPECT_EQ(statusOf(f.session->stop()), 403);
    EXPECT_EQ(f.session->state(), CaptureState::needsSignIn);

    const auto before = f.server.requestCount();
    run(f.session->resumeAfterSignIn());
    // The resume re-checks ownership and sends only the end; the recording is not stopped a second
    // time.
    EXPECT_EQ(f.requests(before), (Lines{"GET /mtg-1/sessions/snapshot",
                                         "GET /mtg-1/recording/manifest", "POST /mtg-1/end"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

// A view offers no second stop while one runs, whichever way it ends.
TEST(CaptureSession, aStopIsPublishedAsRunningUntilItReturnsOrThrows) {
    // Runs once with a stop that succeeds and once with one whose end is refused.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        SessionFixture f;
        f.startCall();
        if (fails)
            f.server.script("POST", f.meet.root() + "/mtg-1/end",
                            FakeResponse::error(403, "forbidden", "Sign in again."));
        std::vector<bool> published;
        // Records stopping() at each stoppingChanged signal.
        QObject::connect(f.session.get(), &CaptureSession::stoppingChanged,
                         [&] { published.push_back(f.session->stopping()); });
        auto stop = f.session->stop();
        // stopping() is already true as soon as stop() returns its task, before the test runs that
        // task.
        EXPECT_TRUE(f.session->stopping());
        if (fails) {
            EXPECT_EQ(statusOf(std::move(stop)), 403);
        } else {
            run(std::move(stop));
        }
        EXPECT_FALSE(f.session->stopping());
        // Exactly two signals, true then false, on both outcomes.
        EXPECT_EQ(published, (std::vector<bool>{true, false}));
    }
}

TEST(CaptureSession, failedServerStepsCountAsDoneWhenTheServerShowsTheirEffect) {
    SessionFixture f;
    f.startCall();
    const std::string root = f.meet.root() + "/mtg-1";
    // A snapshot answer with the host session "hs-2" present and the given recording state.
    const auto snapshot = [](const char* state) {
        return FakeResponse::json(200,
                                  {{"presence", {{{"id", "hs-2"}}}}, {"recording_state", state}});
    };
    // The first snapshot shows the recording live; after the 502 on the recording stop, the second
    // shows it stopped, and the session counts that stop as done. The 500 on the end is then
    // judged by reading the meeting, whose "processing" status counts the end as done.
    f.server.script("GET", root + "/sessions/snapshot", snapshot("recording"));
    f.server.script("POST", root + "/recording", FakeResponse::error(502, "bad_gateway", "Down."));
    f.server.script("GET", root + "/sessions/snapshot", snapshot("stopped"));
    f.server.script("POST", root + "/end", FakeResponse::error(500, "internal", "Oops."));
    f.server.script("GET", root, FakeResponse::json(200, {{"status", "processing"}}));

    const auto before = f.server.requestCount();
    run(f.session->stop());
    EXPECT_EQ(f.requests(before),
              (Lines{"GET /mtg-1/sessions/snapshot", "GET /mtg-1/recording/manifest",
                     "POST /mtg-1/recording", "GET /mtg-1/sessions/snapshot", "POST /mtg-1/end",
                     "GET /mtg-1"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
}

TEST(CaptureSession, anIncompleteStartIsCleanedUpByTheStop) {
    SessionFixture f;
    // The recording POST is the last start step, so everything before it has run when it fails.
    f.server.script("POST", f.meet.root() + "/mtg-1/recording",
                    FakeResponse::error(500, "internal", "Oops."));
    EXPECT_EQ(statusOf(f.session->start("Weekly", "Acme", "", true)), 500);
    EXPECT_EQ(f.session->state(), CaptureState::failed);
    EXPECT_NE(f.session->error(), std::nullopt);
    // A failed start stops the audio.
    EXPECT_TRUE(f.audio->stopped);

    const auto before = f.server.requestCount();
    run(f.session->stop());
    // With no recording created, the stop checks ownership and sends only the end, which leaves
    // the meeting "complete_unrecorded" and clears both the error and its details.
    EXPECT_EQ(f.requests(before), (Lines{"GET /mtg-1/sessions/snapshot",
                                         "GET /mtg-1/recording/manifest", "POST /mtg-1/end"}));
    EXPECT_EQ(f.session->state(), CaptureState::finished);
    EXPECT_EQ(f.session->error(), std::nullopt);
    EXPECT_EQ(f.session->errorDetails(), std::nullopt);
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "complete_unrecorded");
}

TEST(CaptureSession, anIncompleteStartWithAnotherHostIsSuperseded) {
    SessionFixture f;
    f.server.script("POST", f.meet.root() + "/mtg-1/sessions",
                    FakeResponse::error(500, "internal", "Oops."));
    EXPECT_EQ(statusOf(f.session->start("Weekly", "Acme", "", true)), 500);
    // A second host session appears after the interrupted start, so the stop refuses and sends no
    // end; the meeting stays "live".
    f.setMeeting([](auto& meeting) { meeting.hostSessions.push_back("hs-elsewhere"); });
    EXPECT_EQ(failureOf(f.session->stop()),
              "The start response was interrupted and another host session is present — open "
              "this call in the browser to finish it safely.");
    EXPECT_EQ(f.session->state(), CaptureState::superseded);
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "live");
}

TEST(CaptureSession, lossOfOwnershipSupersedesTheCallForGood) {
    const QString elsewhere = "This call was opened elsewhere — finish it in that session, or "
                              "return to the browser lobby.";
    // Each case changes the meeting in a way the fifth tick's ownership check must treat as lost
    // ownership, with the message it should report.
    const struct {
        const char* name;
        std::function<void(fake::FakeMeetService::Meeting&)> change;
        QString message;
    } cases[] = {
        {"host session gone", [](auto& m) { m.hostSessions.clear(); }, elsewhere},
        {"another recording",
         [](auto& m) {
             // A second part with state "recording" belongs to another recording.
             m.parts.push_back({"rec-other", "recording"});
         },
         elsewhere},
        {"recording stopped", [](auto& m) { m.parts.back().state = "stopped"; },
         "The server stopped this recording — open the browser to review the audio already "
         "saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.startCall();
        // After the change, five ticks bring the first ownership check.
        f.setMeeting(c.change);
        f.tick(5);
        EXPECT_EQ(f.session->state(), CaptureState::superseded);
        EXPECT_EQ(f.session->error(), c.message);
        // Supersession stops the audio, disables stopping, sends no end and leaves the meeting
        // "live".
        EXPECT_TRUE(f.audio->stopped);
        EXPECT_FALSE(f.session->canStop());
        EXPECT_EQ(failureOf(f.session->stop()), noActiveRecording);
        EXPECT_EQ(f.meet.meeting("mtg-1")->status, "live");
    }
}

TEST(CaptureSession, aHaltedCallStillUploadsItsAudioAndSaysTheRecordingIsIncomplete) {
    SessionFixture f;
    f.startCall();
    f.push(AudioChannel::local, 0);
    f.push(AudioChannel::remote, 0);
    // A failure event from the audio moves the session to failed, with the event's text as its
    // error.
    f.audio->channel.push(CaptureEvent::failure("The audio encoder stopped."));
    ASSERT_TRUE(spinUntil([&] { return f.session->state() == CaptureState::failed; }));
    EXPECT_EQ(f.session->error(), QString("The audio encoder stopped."));
    EXPECT_TRUE(f.audio->stopped);

    const QString incomplete = "Your saved audio was uploaded, but recording was incomplete — "
                               "open the call in your browser to review it.";
    // The stop still uploads the two segments and ends the call ("processing"), yet it throws the
    // incomplete message, which also stays as the error in the finished state.
    EXPECT_EQ(failureOf(f.session->stop()), incomplete);
    EXPECT_EQ(f.session->state(), CaptureState::finished);
    EXPECT_EQ(f.session->error(), incomplete);
    EXPECT_EQ(f.recordings.completions().size(), 2u);
    EXPECT_EQ(f.meet.meeting("mtg-1")->status, "processing");
}

} // namespace
} // namespace penlow
