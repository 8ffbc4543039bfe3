/*
 * Checks FeedUpdater::isNewer, which decides whether an offered version is newer than the running
 * one.
 */
#include "update/feed_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace penlow;

namespace {

// Components compare as numbers, so 1.10 beats 1.9, and missing trailing components count as zero:
// 1.4.0 is not newer than 1.4, while 1.4.1 is. A "dev" current is never offered anything. An
// offered text with a suffix, an empty component or a trailing newline is never newer.
TEST(FeedVersionTest, DottedVersionsCompareNumericallyAndADevBuildIsOfferedNothing) {
    struct Case {
        const char* offered;
        const char* current;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"1.4.0", "1.3.9", true},
                                           {"1.10", "1.9", true},
                                           {"2", "1.99.99", true},
                                           {"1.4.0", "1.4", false},
                                           {"1.4.1", "1.4", true},
                                           {"1.3.9", "1.4.0", false},
                                           {"1.4.0", "dev", false},
                                           {"1.4.0-beta", "1.3.0", false},
                                           {"1..4", "1.3", false},
                                           {"1.4.0\n", "1.3.0", false}}) {
        SCOPED_TRACE(std::string(c.offered) + " vs " + c.current);
        EXPECT_EQ(FeedUpdater::isNewer(QString::fromUtf8(c.offered), QString::fromUtf8(c.current)),
                  c.newer);
    }
}

} // namespace
