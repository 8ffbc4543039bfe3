/*
 * Tests Segmenter, which collects encoded frames stamped with elapsed time and cuts a segment when
 * a frame or an advance tick reaches its boundary, then moves the boundary in whole segment
 * lengths past that time. Sequence numbers count only emitted segments, so a jump over several
 * boundaries or an empty interval spends none. Also checks that AudioSegment equality covers every
 * field and that AudioChannel raw values round-trip exactly.
 */
#include "capture/encoding/segmenter.h"

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// A distinct stand-in frame per call, so a test can tell which frames a segment holds.
QByteArray frame(char tag) {
    // Three copies of the tag, so 'a' gives "aaa" and a segment's bytes show which frames it holds
    // in what order.
    return QByteArray(3, tag);
}

} // namespace

TEST(Segmenter, FrameReachingBoundaryOpensNextSegment) {
    Segmenter segmenter(AudioChannel::remote, 10.0);
    EXPECT_TRUE(segmenter.append(frame('a'), 0.0).empty());
    EXPECT_TRUE(segmenter.append(frame('b'), 4.0).empty());
    EXPECT_TRUE(segmenter.append(frame('c'), 9.99).empty());

    auto cut = segmenter.append(frame('d'), 10.0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].channel(), AudioChannel::remote);
    EXPECT_EQ(cut[0].sequence(), 0);
    EXPECT_EQ(cut[0].bytes(), QByteArray("aaabbbccc"));
    EXPECT_FALSE(cut[0].chunkUUID().isNull());
    EXPECT_DOUBLE_EQ(segmenter.boundary(), 20.0);

    auto last = segmenter.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sequence(), 1);
    EXPECT_EQ(last->bytes(), QByteArray("ddd"));
    EXPECT_NE(last->chunkUUID(), cut[0].chunkUUID());
}

// A frame at 25.0 crosses both 10 and 20 but closes one segment only; the boundary jumps to 30,
// the first multiple past 25.
TEST(Segmenter, JumpOverSeveralBoundariesSpendsNoSequenceNumbers) {
    Segmenter segmenter(AudioChannel::local, 10.0);
    segmenter.append(frame('a'), 9.0);
    auto cut = segmenter.append(frame('b'), 25.0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].sequence(), 0);
    EXPECT_DOUBLE_EQ(segmenter.boundary(), 30.0);

    cut = segmenter.advance(30.0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].sequence(), 1);
    EXPECT_EQ(cut[0].bytes(), QByteArray("bbb"));
}

// With nothing pending, advance(15) still moves the boundary from 10 to 20 but spends no sequence
// number; later, advance(31) after the cut at 20 likewise emits nothing.
TEST(Segmenter, AdvanceClosesOnlyWhenDueAndNeverEmitsEmpty) {
    Segmenter segmenter(AudioChannel::local, 10.0);
    EXPECT_TRUE(segmenter.advance(15.0).empty()); // nothing pending: boundary moves, no segment
    EXPECT_DOUBLE_EQ(segmenter.boundary(), 20.0);
    EXPECT_EQ(segmenter.nextSequence(), 0);

    segmenter.append(frame('a'), 16.0);
    EXPECT_TRUE(segmenter.advance(19.9).empty());
    auto cut = segmenter.advance(20.0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].sequence(), 0);
    EXPECT_TRUE(segmenter.advance(31.0).empty());
    EXPECT_EQ(segmenter.nextSequence(), 1);
}

// advance(10.05) cuts 'a' and moves the boundary to 20, so a late frame at 9.98 lands in the open
// segment rather than reopening the closed one.
TEST(Segmenter, TimeSteppingBackJoinsTheSegmentBeingFilled) {
    Segmenter segmenter(AudioChannel::remote, 10.0);
    segmenter.append(frame('a'), 9.0);
    ASSERT_EQ(segmenter.advance(10.05).size(), 1u);
    // A late frame stamped before the boundary the tick just moved.
    EXPECT_TRUE(segmenter.append(frame('b'), 9.98).empty());
    EXPECT_TRUE(segmenter.append(frame('c'), 12.0).empty());
    auto last = segmenter.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sequence(), 1);
    EXPECT_EQ(last->bytes(), QByteArray("bbbccc"));
}

// finish neither moves the boundary nor spends a number on an empty second call.
TEST(Segmenter, FinishTwiceGivesSegmentThenNothing) {
    Segmenter segmenter(AudioChannel::local, 10.0);
    segmenter.append(frame('a'), 1.0);
    EXPECT_TRUE(segmenter.finish());
    EXPECT_FALSE(segmenter.finish());
    EXPECT_EQ(segmenter.nextSequence(), 1);
    EXPECT_DOUBLE_EQ(segmenter.boundary(), 10.0);
}

// Equality holds only when channel, sequence, chunk UUID and bytes all match.
TEST(AudioSegment, EqualityComparesEveryFieldIncludingTheChunkUUID) {
    const QUuid id = QUuid::createUuid();
    const AudioSegment a(AudioChannel::local, 3, id, "xyz");
    EXPECT_EQ(a, AudioSegment(AudioChannel::local, 3, id, "xyz"));
    EXPECT_NE(a, AudioSegment(AudioChannel::local, 3, QUuid::createUuid(), "xyz"));
    EXPECT_NE(a, AudioSegment(AudioChannel::remote, 3, id, "xyz"));
    EXPECT_NE(a, AudioSegment(AudioChannel::local, 4, id, "xyz"));
    EXPECT_NE(a, AudioSegment(AudioChannel::local, 3, id, "xy"));
}

TEST(AudioChannel, RawValuesRoundTripExactly) {
    EXPECT_EQ(rawValue(AudioChannel::local), "audio_local");
    EXPECT_EQ(rawValue(AudioChannel::remote), "audio_remote");
    EXPECT_EQ(audioChannelFromRawValue("audio_local"), AudioChannel::local);
    EXPECT_EQ(audioChannelFromRawValue("audio_remote"), AudioChannel::remote);
    // Matching is exact: a different case, a missing prefix, an empty string or a trailing space
    // each give an empty result.
    for (const char* other : {"Audio_Local", "AUDIO_REMOTE", "local", "remote", "", "audio_local "})
        EXPECT_FALSE(audioChannelFromRawValue(QString::fromLatin1(other))) << other;
    // allAudioChannels lists local first.
    EXPECT_EQ(allAudioChannels[0], AudioChannel::local);
}
