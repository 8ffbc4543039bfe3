/*
 * Builds the seven-byte ADTS header for a mono 16 kHz AAC-LC packet and prepends it to payload
 * data. Both public paths go through writeHeader, which rejects empty or oversized payloads before
 * writing any byte.
 */
#include "capture/encoding/adts_writer.h"

#include "base/error.h"

#include <algorithm>
#include <cstring>

namespace penlow {

namespace {

constexpr qsizetype headerSize = 7;

void writeHeader(char* out, qsizetype payloadSize) {
    if (payloadSize < 1 || payloadSize > ADTSWriter::maxPayloadSize)
        throw PenlowError(
            QStringLiteral("AAC packet length %1 cannot fit ADTS — restart the encoder "
                           "with AAC-LC packets below 8185 bytes.")
                .arg(payloadSize));
    // The 13-bit length counts the header plus the payload and is split over bytes 3 to 5. For
    // example, a 100-byte payload gives 107, written as 0 in byte 3's low bits, 13 in byte 4 and 3
    // in byte 5's top bits.
    const auto frameLength = static_cast<unsigned>(payloadSize + headerSize);
    out[0] = char(0xFF);                            // syncword
    out[1] = char(0xF1);                            // MPEG-4, layer 0, no CRC
    out[2] = char(0x60);                            // AAC LC, 16000 Hz
    out[3] = char(0x40 | (frameLength >> 11));      // mono, frame length 12-11
    out[4] = char((frameLength >> 3) & 0xFF);       // frame length 10-3
    out[5] = char(((frameLength & 7) << 5) | 0x1F); // frame length 2-0, fullness
    out[6] = char(0xFC);                            // fullness 0x7FF, one block
}

} // namespace

QByteArray ADTSWriter::header(qsizetype payloadSize) {
    QByteArray result(headerSize, Qt::Uninitialized);
    writeHeader(result.data(), payloadSize);
    return result;
}

QByteArray ADTSWriter::wrap(const QByteArray& packet) {
    return wrap(packet.constData(), packet.size());
}

QByteArray ADTSWriter::wrap(const char* packet, qsizetype size) {
    // std::max keeps a negative size from sizing the buffer; writeHeader then throws for it before
    // the copy.
    QByteArray result(headerSize + std::max<qsizetype>(size, 0), Qt::Uninitialized);
    writeHeader(result.data(), size);
    std::memcpy(result.data() + headerSize, packet, size_t(size));
    return result;
}

} // namespace penlow
