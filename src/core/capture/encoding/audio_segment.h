#pragma once

#include "capture/encoding/audio_channel.h"

#include <QByteArray>
#include <QUuid>

namespace penlow {

/// One uploadable stretch of one channel: whole ADTS frames, nothing else.
/// Immutable once made.
class AudioSegment {
public:
    AudioSegment(AudioChannel channel, qint64 sequence, QUuid chunkUUID, QByteArray bytes);

    /// The stream it belongs to.
    AudioChannel channel() const { return m_channel; }
    /// 0, 1, 2, … per channel, in the order the segments were cut.
    qint64 sequence() const { return m_sequence; }
    /// A fresh random identifier per segment, sent to the server as "chunk_uuid".
    const QUuid& chunkUUID() const { return m_chunkUUID; }
    /// The ADTS frames (header + packet) of the segment, concatenated.
    const QByteArray& bytes() const { return m_bytes; }

    /// Equal when all four fields are.
    bool operator==(const AudioSegment& other) const = default;

private:
    AudioChannel m_channel;
    qint64 m_sequence;
    QUuid m_chunkUUID;
    QByteArray m_bytes;
};

} // namespace penlow
