/*
 * Checks the seven-byte ADTS header that the writer puts before AAC packets. The known lengths
 * must give exact bytes, and each header field is decoded back as a reader would. wrap must only
 * prefix that header. Empty, negative or too-long payloads must throw PenlowError with a fixed
 * message.
 */
#include "capture/encoding/adts_writer.h"

#include "base/error.h"

#include <gtest/gtest.h>

using namespace penlow;

TEST(ADTSWriter, HeaderFieldsForKnownLengths) {
    struct Case {
        qsizetype payload;
        QByteArray expected;
    };
    const Case cases[] = {
        {371, QByteArray::fromHex("FFF160402F5FFC")},
        {1, QByteArray::fromHex("FFF16040011FFC")},
        {8184, QByteArray::fromHex("FFF16043FFFFFC")}, // frame length 8191, the field's maximum
    };
    for (const auto& c : cases) {
        const QByteArray header = ADTSWriter::header(c.payload);
        EXPECT_EQ(header.toHex(), c.expected.toHex()) << c.payload;
        // Decode the fields back as a reader would.
        const auto byte = [&](int i) {
            return unsigned(uchar(header[i]));
        };
        EXPECT_EQ((byte(0) << 4) | (byte(1) >> 4), 0xFFFu);   // syncword
        EXPECT_EQ(byte(1) & 1, 1u);                           // no CRC
        EXPECT_EQ((byte(2) >> 6) + 1, 2u);                    // AAC LC object type
        EXPECT_EQ((byte(2) >> 2) & 0xF, 8u);                  // 16000 Hz
        EXPECT_EQ(((byte(2) & 1) << 2) | (byte(3) >> 6), 1u); // mono
        // The 13-bit frame length spans the low two bits of byte 3, all of byte 4 and the top
        // three bits of byte 5. For payload 371: 0x2F << 3 is 376, plus 0x5F >> 5 is 2, giving
        // 378.
        const unsigned length = ((byte(3) & 3) << 11) | (byte(4) << 3) | (byte(5) >> 5);
        // The frame length counts the seven header bytes as well as the payload.
        EXPECT_EQ(length, unsigned(c.payload + 7));
        EXPECT_EQ(((byte(5) & 0x1F) << 6) | (byte(6) >> 2), 0x7FFu); // VBR fullness
        EXPECT_EQ(byte(6) & 3, 0u);                                  // one raw data block
    }
}

TEST(ADTSWriter, WrapPrefixesTheHeader) {
    const QByteArray packet("\x21\x10\x05", 3);
    EXPECT_EQ(ADTSWriter::wrap(packet), ADTSWriter::header(3) + packet);
}

TEST(ADTSWriter, PayloadsThatCannotFitAreRefused) {
    // 8185 plus the seven header bytes is 8192, one more than the 13-bit field can hold.
    for (qsizetype size : {qsizetype(0), qsizetype(8185), qsizetype(-1)}) {
        try {
            ADTSWriter::header(size);
            ADD_FAILURE() << size << " was accepted";
        } catch (const PenlowError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("AAC packet length %1 cannot fit ADTS — restart the "
                                     "encoder with AAC-LC packets below 8185 bytes.")
                          .arg(size));
        }
    }
    // wrap refuses the same sizes that header refuses.
    EXPECT_THROW(ADTSWriter::wrap(QByteArray()), PenlowError);
    EXPECT_THROW(ADTSWriter::wrap(QByteArray(8185, 'x')), PenlowError);
}
