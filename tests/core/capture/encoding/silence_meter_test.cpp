/*
 * Tests SilenceMeter: once any observed block's RMS reaches the floor, heardSound latches true and
 * later silence does not reset it. The warning is on from 30 s elapsed only while nothing has been
 * heard, and its text comes from a static warning().
 */
#include "capture/encoding/silence_meter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace penlow;

TEST(SilenceMeter, FloorIsInclusiveAndLatches) {
    SilenceMeter meter(0.001f);
    // 0.0009 stays below the 0.001 floor, and an empty block changes nothing.
    meter.observe(std::vector<float>(480, 0.0009f));
    EXPECT_FALSE(meter.heardSound());
    meter.observe({});
    EXPECT_FALSE(meter.heardSound());

    meter.observe(std::vector<float>(480, 0.001f)); // equality counts as heard
    EXPECT_TRUE(meter.heardSound());
    // Silence after sound leaves the latch set, so even an hour in there is no warning.
    meter.observe(std::vector<float>(480, 0.0f));
    EXPECT_TRUE(meter.heardSound());
    EXPECT_FALSE(meter.warning(3600.0));
}

TEST(SilenceMeter, RMSOfMixedBlockDecides) {
    // RMS of alternating ±0.002 and 0 is 0.002/√2 ≈ 0.00141: heard, though half the samples are
    // silent.
    SilenceMeter meter(0.001f);
    std::vector<float> block;
    for (int i = 0; i < 100; ++i)
        block.insert(block.end(), {i % 2 ? -0.002f : 0.002f, 0.0f});
    // The 200 samples are pairs of ±0.002 and 0.
    meter.observe(block);
    EXPECT_TRUE(meter.heardSound());
}

TEST(SilenceMeter, WarningStartsAtThirtySeconds) {
    const SilenceMeter meter(0.001f);
    // The threshold is inclusive at 30.0 s; 29.9 s stays quiet.
    EXPECT_FALSE(meter.warning(29.9));
    EXPECT_TRUE(meter.warning(30.0));
    EXPECT_EQ(SilenceMeter::warning(),
              "Not hearing the call — is the call's audio playing on this computer?");
}
