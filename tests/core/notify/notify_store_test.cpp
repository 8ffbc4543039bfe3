/*
 * Tests NotifyDefaultsStore on top of the fixture's Defaults file. A fresh store has an empty
 * history, no watermark and notifications on. Written values are read back after restartDefaults
 * rebuilds Defaults from disk. Clearing or removing a key brings its default back, and so does a
 * stored value of a type the store does not read.
 */
#include "notify/notify_defaults_store.h"

#include "notify_fixture.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;

namespace {

// NotifyFixture is inherited per test, so each test gets its own temporary folder and its own
// Defaults.
class NotifyStoreTest : public ::testing::Test, protected NotifyFixture {};

TEST_F(NotifyStoreTest, AFreshStoreHasNoHistoryAndNotificationsOn) {
    NotifyDefaultsStore store(*defaults);
    EXPECT_TRUE(store.shownIDs().isEmpty());
    EXPECT_EQ(store.shownCreatedAtWatermark(), std::nullopt);
    EXPECT_TRUE(store.desktopNotifications());
}

TEST_F(NotifyStoreTest, ValuesSurviveARestartAndRemovingThemRestoresTheDefaults) {
    const QDateTime watermark =
        QDateTime::fromString(QStringLiteral("2027-01-15T08:00:00.250Z"), Qt::ISODateWithMs);
    {
        NotifyDefaultsStore store(*defaults);
        store.setShownIDs({QStringLiteral("a"), QStringLiteral("b")});
        store.setShownCreatedAtWatermark(watermark);
        store.setDesktopNotifications(false);
    }
    // The checks below then see only what reached the settings file, not anything still held in
    // memory.
    restartDefaults();
    NotifyDefaultsStore store(*defaults);
    EXPECT_EQ(store.shownIDs(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store.shownCreatedAtWatermark(), watermark);
    EXPECT_FALSE(store.desktopNotifications());

    // Setting no watermark deletes the key rather than storing an empty value, as the contains
    // check shows.
    store.setShownCreatedAtWatermark(std::nullopt);
    EXPECT_FALSE(defaults->contains(NotifyDefaultsStore::watermarkKey));
    EXPECT_EQ(store.shownCreatedAtWatermark(), std::nullopt);
    // The key is removed behind the store's back, and the next read already gives the default.
    defaults->remove(NotifyDefaultsStore::desktopNotificationsKey);
    EXPECT_TRUE(store.desktopNotifications());
}

TEST_F(NotifyStoreTest, AValueOfAnotherTypeReadsAsTheDefault) {
    NotifyDefaultsStore store(*defaults);
    // Each key gets a value of the wrong kind: a string for a boolean, an array with a number
    // among strings, and a plain string where a date is read.
    defaults->setString(NotifyDefaultsStore::desktopNotificationsKey, QStringLiteral("false"));
    defaults->setArray(NotifyDefaultsStore::shownIDsKey, JSON::Array{JSON("a"), JSON(3)});
    defaults->setString(NotifyDefaultsStore::watermarkKey, QStringLiteral("2027-01-15T08:00:00Z"));
    EXPECT_TRUE(store.desktopNotifications());
    EXPECT_TRUE(store.shownIDs().isEmpty());
    EXPECT_EQ(store.shownCreatedAtWatermark(), std::nullopt);
}

} // namespace
