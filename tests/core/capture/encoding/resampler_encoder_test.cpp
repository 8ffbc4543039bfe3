/*
 * Tests the audio path from captured float frames to uploadable segments. PCMResampler averages
 * the channels and reduces 48 kHz to 16 kHz, AACEncoder turns the samples into ADTS packets, and
 * Segmenter groups the packets into 10 s segments. Data passes convert → append → append, and the
 * finish calls must run in that same order so each stage hands its held-back samples to the next.
 * The main test checks the joined output byte for byte against an ffmpeg command-line encode of
 * the same input. Smaller tests pin the encoder's look-ahead and single drain, the resampler's
 * averaging, format changes and refusals, and the wording of checkAudio and checkFFmpeg errors.
 */
#include "base/error.h"
#include "capture/encoding/aac_encoder.h"
#include "capture/encoding/audio_input_buffer.h"
#include "capture/encoding/check_audio.h"
#include "capture/encoding/pcm_resampler.h"
#include "capture/encoding/segmenter.h"
#include "encoder_fixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// Points into the vector rather than copying it, so the vector must outlive the buffer; firstFrame
// counts frames, so stereo frame 960 starts at sample 1920.
AudioInputBuffer view(const std::vector<float>& interleaved, size_t firstFrame, size_t frames,
                      int rate = 48000, int channels = 2) {
    return AudioInputBuffer{
        interleaved.data() + firstFrame * size_t(channels), qsizetype(frames), rate, channels, {}};
}

// Reads the 13-bit frame_length field of an ADTS header, which counts header plus payload, so it
// equals the packet size only when the packet is exactly one ADTS frame; the packet must hold at
// least six bytes.
unsigned adtsFrameLength(const QByteArray& frame) {
    const auto byte = [&](int i) {
        // Going through uchar keeps bytes of 0x80 and above from sign-extending into the shifted
        // field.
        return unsigned(uchar(frame[i]));
    };
    // The low 2 bits of byte 3, all of byte 4 and the top 3 bits of byte 5 make the field; bytes
    // 3..5 of 0x40, 0x2E, 0x7F give (0<<11) | (0x2E<<3) | (0x7F>>5) = 368 + 3 = 371.
    return ((byte(3) & 3) << 11) | (byte(4) << 3) | (byte(5) >> 5);
}

// What the ffmpeg command line writes for 48 kHz float input: the same
// libswresample and libavcodec, so the reference for every byte we write.
QByteArray ffmpegReference(const QTemporaryDir& dir, const std::vector<float>& input,
                           int channels) {
    // Searches PATH; without ffmpeg the test fails instead of being skipped.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        ADD_FAILURE() << "the ffmpeg command is needed as the reference";
        return {};
    }
    QFile raw(dir.filePath("in.raw"));
    // ffmpeg reads this file as f32le at 48 kHz with the given channel count, so it must hold the
    // samples' raw float bytes.
    if (!raw.open(QIODevice::WriteOnly) || raw.write(test::asBytes(input)) < 0) {
        ADD_FAILURE() << "cannot write the fixture";
        return {};
    }
    // Closing flushes the file before ffmpeg opens it.
    raw.close();
    // The output side asks for mono 16 kHz AAC at 32 kb/s in ADTS form, the format the code under
    // test writes; -nostdin keeps ffmpeg from waiting on input, and -y lets it overwrite out.aac.
    QStringList arguments{"-nostdin",
                          "-y",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-f",
                          "f32le",
                          "-ar",
                          "48000",
                          "-ac",
                          QString::number(channels),
                          "-i",
                          raw.fileName(),
                          "-ac",
                          "1",
                          "-ar",
                          "16000"};
    // ffmpeg's own down-mix weighs each side by 1/√2; scaled by 1/√2 again it is
    // the plain average the resampler makes.
    if (channels == 2)
        arguments << "-rmvol"
                  << "0.7071067811865476";
    arguments << "-c:a"
              << "aac"
              << "-b:a"
              << "32k"
              << "-f"
              << "adts" << dir.filePath("out.aac");
    QProcess process;
    process.start(ffmpeg, arguments);
    // A timeout after 60 s or a non-zero exit gives an empty result, which the caller's
    // ASSERT_FALSE stops on.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    QFile out(dir.filePath("out.aac"));
    if (!out.open(QIODevice::ReadOnly))
        return {};
    return out.readAll();
}

} // namespace

// The whole road from captured float to segments must write exactly what the
// ffmpeg command line writes for the same input, and cutting must not change a byte.
TEST(Encoding, SegmentsConcatenateToTheStreamTheFFmpegCLIWrites) {
    struct Case {
        int channels;
        double seconds;
    };
    // Neither length is a multiple of 10 s or of 1024 output samples (23.3 s is 372800 samples,
    // 11.7 s is 187200), so the short last segment and the partial last frame are both exercised.
    for (const Case c : {Case{2, 23.3}, Case{1, 11.7}}) {
        SCOPED_TRACE(c.channels);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::vector<float> input = test::stereoFixture(c.seconds);
        // Mono keeps the right channel of each frame in place; sample 2i+1 moves to i, and since i
        // never passes 2i+1, no read meets an already overwritten slot.
        if (c.channels == 1)
            for (size_t i = 0; i < input.size() / 2; ++i)
                input[i] = input[2 * i + 1];
        // Truncates to frames times channels; for stereo the size is unchanged.
        input.resize(input.size() / 2 * size_t(c.channels));
        const QByteArray expected = ffmpegReference(dir, input, c.channels);
        ASSERT_FALSE(expected.isEmpty());

        PCMResampler resampler;
        AACEncoder encoder;
        Segmenter segmenter(AudioChannel::local, 10.0);
        QByteArray stream;
        QByteArray segmented;
        qint64 expectedSequence = 0;
        size_t resampledCount = 0;
        size_t packetCount = 0;
        // Checks each packet is one whole ADTS frame, adds it to the continuous stream, and feeds
        // it to the segmenter; segments must arrive numbered from 0 with no gap.
        const auto take = [&](const std::vector<QByteArray>& packets, double elapsed) {
            for (const QByteArray& packet : packets) {
                ASSERT_EQ(adtsFrameLength(packet), unsigned(packet.size()));
                stream += packet;
                ++packetCount;
                for (const AudioSegment& segment : segmenter.append(packet, elapsed)) {
                    EXPECT_EQ(segment.sequence(), expectedSequence++);
                    segmented += segment.bytes();
                }
            }
        };
        // Uneven blocks, as an audio server hands them over.
        const size_t blocks[] = {960, 441, 2048, 1, 4800};
        const size_t totalFrames = input.size() / size_t(c.channels);
        size_t frame = 0;
        // Cycles through the block sizes and clips the last block to what is left; the elapsed
        // time is the block's first input frame over 48000, so frame 48000 is stamped 1.0 s.
        for (int i = 0; frame < totalFrames; ++i) {
            const size_t count = std::min(blocks[i % 5], totalFrames - frame);
            const std::vector<float> samples =
                resampler.convert(view(input, frame, count, 48000, c.channels));
            resampledCount += samples.size();
            take(encoder.append(samples), double(frame) / 48000);
            frame += count;
        }
        // Flushes the resampler's held-back tail into the encoder before the encoder drains, then
        // closes the segmenter's partial segment.
        const std::vector<float> tail = resampler.finish();
        resampledCount += tail.size();
        take(encoder.append(tail), c.seconds);
        take(encoder.finish(), c.seconds);
        const auto last = segmenter.finish();
        ASSERT_TRUE(last);
        segmented += last->bytes();
        // Cut at every 10 s, the last one shorter.
        EXPECT_EQ(last->sequence(), qint64(c.seconds / 10));

        EXPECT_EQ(resampledCount, size_t(c.seconds * 16000));
        // Counts the 1024 samples of encoder priming and rounds up to whole 1024-sample frames:
        // (372800 + 1024 + 1023) / 1024 = 366 packets for stereo, and 184 for mono.
        EXPECT_EQ(packetCount, (resampledCount + 1024 + 1023) / 1024);
        // Comparing sizes first gives a readable failure before the bulk byte comparison.
        EXPECT_EQ(stream.size(), expected.size());
        EXPECT_TRUE(stream == expected) << "the encoded stream differs from the ffmpeg CLI's";
        // Cutting into segments must leave the bytes exactly as the uncut stream.
        EXPECT_TRUE(segmented == stream);
    }
}

TEST(AACEncoder, ShortInputWaitsAndFinishDrainsOnce) {
    AACEncoder encoder;
    // 1000 samples do not fill one 1024-sample frame.
    EXPECT_TRUE(encoder.append(std::vector<float>(1000, 0.1f)).empty());
    EXPECT_TRUE(
        encoder.append(std::vector<float>(1000, 0.1f)).empty()); // look-ahead: still nothing
    const auto packets = encoder.finish();
    // 2000 samples plus the encoder's 1024 of priming make three frames.
    ASSERT_EQ(packets.size(), 3u);
    for (const QByteArray& packet : packets) {
        // The packets share the same first four header bytes, since every packet carries the same
        // format parameters.
        EXPECT_EQ(packet.left(4).toHex(), "fff16040");
        EXPECT_EQ(adtsFrameLength(packet), unsigned(packet.size()));
    }
    // A second finish gives nothing, and after finish even 4096 samples, four frames' worth,
    // produce no packet.
    EXPECT_TRUE(encoder.finish().empty());
    EXPECT_TRUE(encoder.append(std::vector<float>(4096, 0.1f)).empty());
}

TEST(AACEncoder, FinishWithNoAudioGivesNothing) {
    AACEncoder encoder;
    // With no input there is nothing to drain, so no packet holds only priming.
    EXPECT_TRUE(encoder.finish().empty());
}

// Worked averages: stereo (0.5 + 0.1) / 2 = 0.3; six channels 0.6 / 6 = 0.1.
TEST(PCMResampler, AveragesChannelsAndReducesTheRate) {
    struct Case {
        int channels;
        std::vector<float> frame; // one frame, repeated
        float expected;
    };
    // A constant signal passes the low-pass filter unchanged, so the settled
    // output is the plain average of the channels.
    const Case cases[] = {
        {1, {0.25f}, 0.25f},
        {2, {0.5f, 0.1f}, 0.3f},
        {6, {0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0.1f},
    };
    for (const auto& c : cases) {
        std::vector<float> input;
        // 48000 repeated frames are one second of input at 48 kHz.
        for (int i = 0; i < 48000; ++i)
            input.insert(input.end(), c.frame.begin(), c.frame.end());
        PCMResampler resampler;
        std::vector<float> output = resampler.convert(view(input, 0, 48000, 48000, c.channels));
        const std::vector<float> tail = resampler.finish();
        output.insert(output.end(), tail.begin(), tail.end());
        // One second at 16 kHz is 16000 samples, once the finish tail is counted.
        EXPECT_EQ(output.size(), 16000u) << c.channels;
        ASSERT_GT(output.size(), 8000u);
        // Sample 8000 lies mid-signal, away from the filter's start-up and end effects.
        EXPECT_NEAR(output[8000], c.expected, 1e-4) << c.channels;
    }
}

// Stereo at 48 kHz for 0.1 s, then mono at 44.1 kHz for 1 s, through the same resampler.
TEST(PCMResampler, FormatChangeStartsAFreshConverter) {
    PCMResampler resampler;
    const std::vector<float> stereo(2 * 4800, 0.2f);
    const std::vector<float> mono(44100, 0.2f);
    size_t produced = resampler.convert(view(stereo, 0, 4800)).size();
    EXPECT_NO_THROW(produced += resampler.convert(view(mono, 0, 44100, 44100, 1)).size());
    produced += resampler.finish().size();
    // The first converter's held-back tail is dropped with it: at most a
    // filter length short of 0.1 s + 1 s at 16 kHz.
    EXPECT_LE(produced, 17600u);
    // The lower bound allows up to 64 samples of dropped tail.
    EXPECT_GT(produced, 17600u - 64);
    // Once finished, a second finish has nothing left to give.
    EXPECT_TRUE(resampler.finish().empty());
}

TEST(PCMResampler, UnusableFormatIsRefused) {
    const std::vector<float> samples(960, 0.0f);
    // A zero rate, a zero channel count and a negative rate must each be refused with a
    // PenlowError; any other exception escapes and fails the test.
    for (auto [rate, channels] : {std::pair{0, 2}, std::pair{48000, 0}, std::pair{-1, 1}}) {
        PCMResampler resampler;
        try {
            resampler.convert(view(samples, 0, 10, rate, channels));
            ADD_FAILURE() << rate << "/" << channels << " was accepted";
        } catch (const PenlowError& error) {
            EXPECT_EQ(error.message(), "The audio device format cannot be resampled — select a "
                                       "supported microphone/output device and restart the call.");
        }
    }
}

// checkAudio treats only 0 as success, while checkFFmpeg accepts 0 and positive values such as 17
// and refuses negatives; the message names the step, the library and the status.
TEST(CheckAudio, NamesTheStepAndTheLibrary) {
    EXPECT_NO_THROW(checkAudio(0, "Starting the audio stream"));
    try {
        checkAudio(6, "Starting the audio stream");
        ADD_FAILURE() << "a non-zero status was accepted";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), "Starting the audio stream failed (audio server 6) — check the "
                                   "selected audio device and permissions, then start a new call.");
    }

    EXPECT_NO_THROW(checkFFmpeg(0, "Encoding call audio"));
    EXPECT_NO_THROW(checkFFmpeg(17, "Encoding call audio"));
    try {
        checkFFmpeg(-50, "Setting AAC bitrate");
        ADD_FAILURE() << "a negative status was accepted";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), "Setting AAC bitrate failed (FFmpeg -50) — check the selected "
                                   "audio device and permissions, then start a new call.");
    }
}
