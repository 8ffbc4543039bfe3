#pragma once

#include "capture/encoding/audio_segment.h"
#include "capture/upload/segment_uploader.h"
#include "coroutine_runner.h"
#include "fake_services/fake_recording_service.h"
#include "manual_clock.h"
#include "server/http_client.h"
#include "server/meet_api.h"

#include <QUuid>

#include <memory>

namespace penlow::test {

/// A meeting with a running recording on the fake meet service, the
/// presigned storage beside it, and an uploader on a manual clock.
struct UploadFixture {
    UploadFixture()
        : meet(server)
        , recordings(server, meet)
        , clock(std::make_shared<ManualClock>())
        , httpClock(std::make_shared<ManualClock>())
        , http(std::make_shared<HTTPSession>(httpClock), true) {
        fake::FakeMeetService::Meeting meeting;
        meeting.id = "m1";
        meeting.title = "Call";
        meeting.counterpart = "Acme";
        meeting.status = "live";
        meeting.started = true;
        meeting.parts.push_back({"rec-1", "recording"});
        meet.addMeeting(meeting);
    }

    // Lets cancelled drains and timers wind down, so the last client lets go
    // of its connections before the server stops (else it waits out keep-alive).
    ~UploadFixture() {
        spinUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    MeetAPI api(QString token = {}) const {
        if (token.isNull())
            token = QString::fromStdString(meet.token());
        return MeetAPI(
            QUrl(QString::fromStdString(meet.baseURL())),
            [token]() -> QCoro::Task<QString> { co_return token; }, http);
    }
    SegmentUploader uploader(QString token = {}) const {
        return SegmentUploader(api(std::move(token)), "m1", "rec-1", clock);
    }
    static AudioSegment segment(AudioChannel channel, qint64 sequence, int size = 300) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(
                (sequence * 31 + i + (channel == AudioChannel::remote ? 7 : 0)) & 0xff);
        return AudioSegment(channel, sequence, QUuid::createUuid(), bytes);
    }
    std::string presignPath() const { return meet.root() + "/m1/recording/presign"; }
    std::string completePath() const { return meet.root() + "/m1/recording/segment-complete"; }
    int count(const std::string& methodAndPathPrefix) const {
        int n = 0;
        for (const auto& line : server.lines())
            n += line.rfind(methodAndPathPrefix, 0) == 0 ? 1 : 0;
        return n;
    }
    /// Runs until `done` holds, moving the clock whenever the code waits.
    template <typename Done> bool drive(Done done) { return driveUntil(*clock, done); }

    fake::FakeServer server;
    fake::FakeMeetService meet;
    fake::FakeRecordingService recordings;
    /// Waits of the uploader and the queue.
    std::shared_ptr<ManualClock> clock;
    /// The HTTP time-outs' own clock, moved only by tests of time-outs.
    std::shared_ptr<ManualClock> httpClock;
    HTTPClient http;
};

} // namespace penlow::test
