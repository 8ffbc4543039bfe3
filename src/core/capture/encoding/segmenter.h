#pragma once

#include "capture/encoding/audio_segment.h"

#include <optional>
#include <vector>

namespace penlow {

/// Collects one channel's ADTS frames and cuts them into segments at fixed
/// multiples of `duration` on the pipeline's time line. Not thread-safe: its
/// holder serialises access.
class Segmenter {
public:
    /// `duration` must be above 0.
    Segmenter(AudioChannel channel, double duration);

    /// Adds one complete ADTS frame whose time is `elapsed` seconds. When that
    /// time reaches the current boundary, the segment being filled is closed
    /// first and returned, and the frame opens the next one.
    std::vector<AudioSegment> append(const QByteArray& packet, double elapsed);
    /// Moves the time line to `elapsed` without adding audio, closing the
    /// segment being filled when its boundary has passed.
    std::vector<AudioSegment> advance(double elapsed);
    /// Closes the segment being filled; none when it holds no bytes.
    std::optional<AudioSegment> finish();

    AudioChannel channel() const { return m_channel; }
    double duration() const { return m_duration; }
    /// Elapsed time at which the segment being filled ends.
    double boundary() const { return m_boundary; }
    /// Sequence number of the next segment emitted.
    qint64 nextSequence() const { return m_nextSequence; }

private:
    std::vector<AudioSegment> cutIfDue(double elapsed);

    AudioChannel m_channel;
    double m_duration;
    double m_boundary;
    QByteArray m_data;
    qint64 m_nextSequence = 0;
};

} // namespace penlow
