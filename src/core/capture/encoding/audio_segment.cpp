/*
 * Builds a segment from its four fields, moving the byte array into place.
 */
#include "capture/encoding/audio_segment.h"

namespace penlow {

AudioSegment::AudioSegment(AudioChannel channel, qint64 sequence, QUuid chunkUUID, QByteArray bytes)
    : m_channel(channel)
    , m_sequence(sequence)
    , m_chunkUUID(chunkUUID)
    , m_bytes(std::move(bytes)) {
}

} // namespace penlow
