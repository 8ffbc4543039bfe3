#pragma once

#include "async/cancellation.h"
#include "server/meet_api.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace penlow {

class AudioSegment;
class Clock;

/// Moves one segment to the meeting's recording: asks the meet server for a
/// presigned URL, PUTs the bytes there, and reports the segment complete,
/// with up to three attempts (0.4 s, then 0.8 s apart) for passing failures.
/// Holds nothing between segments.
class SegmentUploader {
public:
    /// The most attempts one segment gets.
    static constexpr int maxAttempts = 3;

    /// `api` carries the meet requests and its HTTP client also sends the PUT;
    /// `clock` waits between attempts.
    SegmentUploader(MeetAPI api, QString meeting, QString recording, std::shared_ptr<Clock> clock);

    /// Returns when the server holds the segment (or said it already did);
    /// throws the last failure otherwise. CancellationError when `token` is
    /// cancelled before an attempt or during a wait.
    QCoro::Task<void> upload(AudioSegment segment, CancellationToken token = {}) const;

    const QString& meeting() const { return m_meeting; }
    const QString& recording() const { return m_recording; }

private:
    QCoro::Task<void> attempt(const AudioSegment& segment, const JSON::Object& presignBody,
                              CancellationToken token) const;
    QCoro::Task<void> put(const QUrl& url, const QByteArray& bytes, CancellationToken token) const;

    MeetAPI m_api;
    QString m_meeting;
    QString m_recording;
    std::shared_ptr<Clock> m_clock;
};

} // namespace penlow
