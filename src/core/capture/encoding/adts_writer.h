#pragma once

#include <QByteArray>

namespace penlow {

/// The 7-byte ADTS header (ISO/IEC 13818-7 / 14496-3) that makes every AAC-LC
/// packet a self-contained frame. Fixed to AAC-LC, 16000 Hz, one channel,
/// no CRC, variable bit rate, one raw data block per frame.
struct ADTSWriter {
    /// Largest payload whose frame length (payload + 7) fits the 13-bit field.
    static constexpr qsizetype maxPayloadSize = 8184;

    /// The header for a payload of `payloadSize` bytes. Throws PenlowError
    /// when the size is 0 or above `maxPayloadSize`.
    static QByteArray header(qsizetype payloadSize);
    /// The header followed by `packet`; throws as `header`.
    static QByteArray wrap(const QByteArray& packet);
    /// As `wrap`, for bytes that are not held in a QByteArray (the encoder's packets).
    static QByteArray wrap(const char* packet, qsizetype size);
};

} // namespace penlow
