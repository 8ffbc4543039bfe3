#include "session_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace penlow {
namespace {

using fake::FakeResponse;
using test::run;
using test::SessionFixture;
using test::statusOf;

enum class Work { start, stop, resumeStart, resumeStop };

const char* nameOf(Work work) {
    switch (work) {
    case Work::start:
        return "start";
    case Work::stop:
        return "stop";
    case Work::resumeStart:
        return "resume of a start";
    case Work::resumeStop:
        return "resume of a stop";
    }
    return "";
}

// Brings a fresh session to the point where `work` is called.
void setUp(SessionFixture& f, Work work) {
    const std::string root = f.meet.root() + "/mtg-1";
    const auto refusal = FakeResponse::error(401, "session_expired", "Your session has expired.");
    switch (work) {
    case Work::start:
        break;
    case Work::stop:
        f.startCall();
        f.audio->lastSegments = {SessionFixture::segment(AudioChannel::local, 0),
                                 SessionFixture::segment(AudioChannel::remote, 0)};
        break;
    case Work::resumeStart:
        f.server.script("POST", root + "/sessions", refusal);
        ASSERT_EQ(statusOf(f.session->start("Weekly", "Acme", "", true)), 401);
        break;
    case Work::resumeStop:
        f.startCall();
        f.server.script("POST", root + "/end", refusal);
        ASSERT_EQ(statusOf(f.session->stop()), 401);
        break;
    }
}

QCoro::Task<void> begin(SessionFixture& f, Work work) {
    switch (work) {
    case Work::start:
        return f.session->start("Weekly", "Acme", "", true);
    case Work::stop:
        return f.session->stop();
    case Work::resumeStart:
    case Work::resumeStop:
        return f.session->resumeAfterSignIn();
    }
    throw std::logic_error("unknown work");
}

// What the server holds once `work` has done all of its part.
void expectDone(const SessionFixture& f, Work work) {
    const auto meeting = f.meet.meeting("mtg-1");
    ASSERT_TRUE(meeting.has_value());
    switch (work) {
    case Work::start:
    case Work::resumeStart:
        EXPECT_EQ(f.requests().back(), "POST /mtg-1/recording");
        EXPECT_EQ(f.audio->begins, 1);
        break;
    case Work::stop:
        EXPECT_EQ(f.recordings.completions().size(), 2u);
        [[fallthrough]];
    case Work::resumeStop:
        EXPECT_EQ(meeting->status, "processing");
        break;
    }
}

// Runs `work` and lets go of the session while it waits: inside the audio's
// prepare (at -1), at its first suspension (0), or as its n-th meet request
// waits for its token. Returns how many meet requests the work made.
int runReleasing(Work work, int at) {
    SessionFixture f;
    setUp(f, work);
    const std::weak_ptr<CaptureSession> watched = f.session;
    int requests = 0;
    *f.beforeRequest = [&] {
        if (++requests == at)
            f.session.reset();
    };
    if (at == -1)
        f.audio->onPrepare = [&] {
            f.session.reset();
        };
    auto task = begin(f, work);
    if (at == 0)
        f.session.reset();
    EXPECT_NO_THROW(run(std::move(task)));
    expectDone(f, work);
    // Nothing keeps a released session once its work has ended; its call's
    // audio runs on until the source ends, and then nothing holds that either.
    f.session.reset();
    EXPECT_TRUE(watched.expired());
    f.audio->stop();
    EXPECT_TRUE(test::spinUntil([&] { return f.audio.use_count() == 1; }));
    return requests;
}

// The tray lets go of a session whenever the member moves on. The work in
// hand finishes as if it had been kept, and nothing touches the freed session
// (a use after free fails this test under the sanitizers).
TEST(CaptureSessionRelease, releasedAtAnyAwaitTheWorkFinishesAndTheSessionIsFreed) {
    for (const Work work : {Work::start, Work::stop, Work::resumeStart, Work::resumeStop}) {
        SCOPED_TRACE(nameOf(work));
        const int requests = runReleasing(work, std::numeric_limits<int>::max());
        ASSERT_GT(requests, 0);
        for (int at = work == Work::start ? -1 : 0; at <= requests; ++at) {
            SCOPED_TRACE(at);
            runReleasing(work, at);
        }
    }
}

} // namespace
} // namespace penlow
