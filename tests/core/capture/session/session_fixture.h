#pragma once

#include "async/event_channel.h"
#include "base/error.h"
#include "capture/audio/capture_audio.h"
#include "capture/encoding/audio_segment.h"
#include "capture/session/capture_session.h"
#include "coroutine_runner.h"
#include "fake_services/fake_recording_service.h"
#include "fake_services/fake_snapshot_service.h"
#include "manual_clock.h"
#include "server/http_client.h"
#include "server/http_failure.h"
#include "server/meet_api.h"

#include <QNetworkAccessManager>
#include <QUuid>

#include <functional>
#include <memory>

namespace penlow::test {

/// An audio source the test plays: it emits what the test pushes, and its
/// stop cuts the segments the test left for it, then ends the stream.
class ScriptedAudio final : public CaptureAudio {
public:
    EventChannel<CaptureEvent> events() const override { return channel; }
    QCoro::Task<void> prepare() override {
        ++prepares;
        if (onPrepare)
            onPrepare();
        if (prepareFailure)
            throw PenlowError(*prepareFailure);
        co_return;
    }
    void begin() override {
        ++begins;
        if (beginFailure)
            throw PenlowError(*beginFailure);
    }
    void stop() override {
        ++stopCalls;
        if (stopped)
            return;
        stopped = true;
        for (const auto& segment : lastSegments)
            channel.push(CaptureEvent::segment(segment));
        channel.finish();
    }

    EventChannel<CaptureEvent> channel;
    std::optional<QString> prepareFailure;
    std::optional<QString> beginFailure;
    std::vector<AudioSegment> lastSegments;
    std::function<void()> onPrepare;
    int prepares = 0;
    int begins = 0;
    int stopCalls = 0;
    bool stopped = false;
};

/// A session on the fake meet, recording and snapshot services over
/// loopback, on a manual clock, with a scripted audio source.
/// The description of what `task` threw, or "no failure".
template <typename Task> QString failureOf(Task task) {
    try {
        run(std::move(task));
    } catch (const Error& error) {
        return error.localizedDescription();
    }
    return "no failure";
}

/// The status of the HTTPFailure `task` threw, or 0 when it threw none.
inline int statusOf(QCoro::Task<void> task) {
    try {
        run(std::move(task));
    } catch (const HTTPFailure& failure) {
        return failure.status();
    }
    return 0;
}

struct SessionFixture {
    SessionFixture()
        : meet(server)
        , recordings(server, meet)
        , snapshots(server, meet)
        , clock(std::make_shared<ManualClock>())
        , token(std::make_shared<QString>(QString::fromStdString(meet.token())))
        , audio(std::make_shared<ScriptedAudio>()) {
        auto source = audio;
        session = std::make_shared<CaptureSession>(
            api(), [source]() -> std::shared_ptr<CaptureAudio> { return source; }, clock);
    }

    // A request still on its way when a test ends must not reach a service
    // that is already gone: the server stops first, once the client has
    // closed its idle connections (which the server would wait out).
    ~SessionFixture() {
        session.reset();
        http.session()->manager()->clearConnectionCache();
        server.stop();
    }

    MeetAPI api() const {
        auto current = token;
        auto hook = beforeRequest;
        return MeetAPI(
            QUrl(QString::fromStdString(meet.baseURL())),
            [current, hook]() -> QCoro::Task<QString> {
                if (*hook)
                    (*hook)();
                co_return QString(*current);
            },
            http);
    }

    static AudioSegment segment(AudioChannel channel, qint64 sequence) {
        QByteArray bytes(200, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(
                (sequence * 17 + i + (channel == AudioChannel::remote ? 5 : 0)) & 0xff);
        return AudioSegment(channel, sequence, QUuid::createUuid(), bytes);
    }
    void push(AudioChannel channel, qint64 sequence) {
        audio->channel.push(CaptureEvent::segment(segment(channel, sequence)));
    }

    void startCall() { run(session->start("Weekly", "Acme", "", true)); }

    /// The meet requests since `from`, as "METHOD /suffix" under the meetings
    /// root; the storage PUTs as "PUT storage". Segment requests are left out
    /// unless `withSegments`.
    std::vector<std::string> requests(std::size_t from = 0, bool withSegments = false) const {
        std::vector<std::string> result;
        const auto all = server.requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            const auto& request = all[i];
            std::string path = request.path;
            if (path.rfind(meet.root(), 0) == 0)
                path = path.substr(meet.root().size());
            else if (path.rfind("/storage/", 0) == 0)
                path = "storage";
            const bool segmentRoad = path == "storage" ||
                                     path.find("/recording/presign") != std::string::npos ||
                                     path.find("/recording/segment-complete") != std::string::npos;
            if (segmentRoad && !withSegments)
                continue;
            result.push_back(request.method + " " + (path.empty() ? "/" : path));
        }
        return result;
    }
    /// Runs until `done` holds, moving the clock whenever the code waits.
    template <typename Done> bool drive(Done done) { return driveUntil(*clock, done); }
    /// Moves the clock by whole seconds, one at a time, each time until the
    /// monitor has done its tick's work and sleeps again (or has ended).
    void tick(int secondsToPass) {
        for (int i = 0; i < secondsToPass; ++i) {
            clock->advance(std::chrono::seconds(1));
            spinUntil([&] {
                return clock->sleeperCount() > 0 || session->state() != CaptureState::listening;
            });
        }
    }

    void setMeeting(const std::function<void(fake::FakeMeetService::Meeting&)>& change) {
        meet.withMeetings([&](auto& meetings) { change(meetings.at(meetingID())); });
    }
    std::string meetingID() const { return session->meetingID().value_or("").toStdString(); }

    fake::FakeServer server;
    fake::FakeMeetService meet;
    fake::FakeRecordingService recordings;
    fake::FakeSnapshotService snapshots;
    std::shared_ptr<ManualClock> clock;
    // Real time-outs: the manual clock paces only the session and its uploads.
    HTTPClient http;
    std::shared_ptr<QString> token;
    /// Runs as each meet request asks for its token, its caller waiting.
    std::shared_ptr<std::function<void()>> beforeRequest =
        std::make_shared<std::function<void()>>();
    std::shared_ptr<ScriptedAudio> audio;
    std::shared_ptr<CaptureSession> session;
};

} // namespace penlow::test
