/*
 * Exercises NotifyFeedModel, which polls the unread count, fetches the feed, offers new rows as
 * desktop banners and remembers in a NotifyDefaultsStore which ids it has shown, together with a
 * createdAt watermark. The fixture wires the model to the fake service through `api()`, to a
 * session key built from the fixture token, to a delivery coroutine that records banners in
 * `shown` or throws through `refuse`, and to a ManualClock that starts at `start`. Tests move time
 * with `wait`, call `poll`, and check requests, banners and model state. `restart` rebuilds the
 * settings and the model, so what the store kept is what a new run starts from.
 */
#include "notify/notify_feed_model.h"

#include "async/cancellation.h"
#include "notify/desktop_notifications_off.h"
#include "notify/notify_defaults_store.h"
#include "notify_fixture.h"
#include "platform/notification_center.h"
#include "server/http_failure.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;
using Item = fake::FakeNotifyService::Item;

namespace {

// The clock's starting instant; `at` and every watermark check are measured from it.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

/// The creation time `offset` seconds from the clock's start, as the service writes it.
std::string at(double offset) {
    // Fractions of a second survive to the millisecond: at(-599.999) lands 599.999 s before
    // `start` and is written with milliseconds.
    return start.addMSecs(qint64(offset * 1000)).toString(Qt::ISODateWithMs).toStdString();
}

class FeedModelTest : public ::testing::Test, protected NotifyFixture {
protected:
    // The model gets factories rather than objects, so each poll sees the fixture's current token
    // and session key.
    std::unique_ptr<NotifyFeedModel> makeModel() {
        return std::make_unique<NotifyFeedModel>(
            [this] { return std::static_pointer_cast<NotifyFeedAPI>(api()); },
            [this] { return sessionKey(); },
            [this](NotifyDesktopNotification item) { return deliver(this, std::move(item)); },
            std::make_shared<NotifyDefaultsStore>(*defaults), clock);
    }

    // Returns nullopt when there is no token, which the model treats as signed out; otherwise the
    // key that markRead compares against.
    std::optional<QString> sessionKey() const {
        if (tokens.token.isEmpty())
            return std::nullopt;
        return QStringLiteral("acme.example:") + tokens.token;
    }

    /// A new run of the application: settings read anew, a new model.
    void restart() {
        // The old model is destroyed before the settings are read again, so no earlier instance
        // outlives the restart.
        model.reset();
        restartDefaults();
        model = makeModel();
    }

    void poll() { run(model->poll()); }
    void wait(double seconds) { clock->advance(penlow::seconds(seconds)); }
    /// A first poll on an empty feed: the watermark becomes the present.
    void seed() {
        // A first poll of an empty feed shows nothing and sets the watermark to the clock's
        // present; the requests are then cleared so tests count only their own.
        poll();
        ASSERT_TRUE(model->seededQuietly());
        server.clearRequests();
    }

    QStringList shownIDs() const {
        QStringList ids;
        for (const auto& item : shown)
            ids.append(item.id);
        return ids;
    }

    // `refuse` runs before the banner is recorded, so a throwing refuse leaves `shown` unchanged
    // and sends its exception back to the model.
    static QCoro::Task<void> deliver(FeedModelTest* test, NotifyDesktopNotification item) {
        if (test->refuse)
            test->refuse(item);
        test->shown.push_back(std::move(item));
        co_return;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(start);
    std::vector<NotifyDesktopNotification> shown;
    /// Throws to refuse a banner.
    std::function<void(const NotifyDesktopNotification&)> refuse;
    // Declared after `clock`, so the initialiser that calls makeModel sees a clock that is already
    // built.
    std::unique_ptr<NotifyFeedModel> model = makeModel();
};

// The list holds 701 entries: "dup", i0 to i698, then "dup" again. Keeping only the later "dup"
// leaves 700, and keeping the newest 500 leaves i200 to i698 plus "dup".
TEST_F(FeedModelTest, ConstructionKeepsTheLatestCopyOfEachIdAndTheNewest500) {
    QStringList stored{QStringLiteral("dup")};
    for (int i = 0; i < 699; ++i)
        stored.append(QStringLiteral("i%1").arg(i));
    stored.append(QStringLiteral("dup"));
    NotifyDefaultsStore(*defaults).setShownIDs(stored);

    model = makeModel();
    QStringList expected;
    for (int i = 200; i < 699; ++i)
        expected.append(QStringLiteral("i%1").arg(i));
    expected.append(QStringLiteral("dup"));
    EXPECT_EQ(model->shownIDs(), expected);
    // The trimmed list is written back to the store at construction, before any poll.
    EXPECT_EQ(NotifyDefaultsStore(*defaults).shownIDs(), expected);
    EXPECT_EQ(server.requestCount(), 0u);
}

// With nothing unread only the count is fetched, never the feed, and the watermark becomes the
// clock's present.
TEST_F(FeedModelTest, AFirstPollWithNothingUnreadSeedsTheWatermarkAtThePresent) {
    poll();
    EXPECT_EQ(server.lines(), std::vector<std::string>{"GET /v1/notify/feed/count"});
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(model->seededQuietly());
    EXPECT_TRUE(model->shownIDs().isEmpty());
    EXPECT_EQ(model->shownCreatedAtWatermark(), start);
    EXPECT_EQ(NotifyDefaultsStore(*defaults).shownCreatedAtWatermark(), start);
}

// The first feed is recorded but not shown. The watermark is the newest readable date (-50 s);
// "yesterday" cannot be read, yet its id is still kept.
TEST_F(FeedModelTest, TheFirstFeedIsHistoryAndEveryLaterItemIsShownOnceAcrossRestarts) {
    notify.publish({.id = "a", .urgency = "digest", .createdAt = at(-100)});
    notify.publish({.id = "b", .createdAt = at(-50)});
    notify.publish({.id = "c", .createdAt = "yesterday"});
    poll();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(model->shownIDs(),
              (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(model->shownCreatedAtWatermark(), start.addSecs(-50));
    EXPECT_EQ(model->unread(), 3);

    // Created 10 s after `start`, so after the 30 s wait it is newer than the watermark and is
    // shown, without sound at normal urgency.
    notify.publish({.id = "d",
                    .title = "Call ended",
                    .body = "Notes follow.",
                    .link = "/items/d",
                    .createdAt = at(10)});
    wait(30);
    poll();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (NotifyDesktopNotification{
                            QStringLiteral("d"), QStringLiteral("Call ended"),
                            QStringLiteral("Notes follow."), QStringLiteral("/items/d"), false}));

    // The new model loads the ids and the watermark from the store instead of seeding, so "d" is
    // not shown a second time.
    restart();
    EXPECT_FALSE(model->seededQuietly());
    wait(30);
    poll();
    EXPECT_EQ(shownIDs(), QStringList{QStringLiteral("d")});
    notify.publish({.id = "e", .createdAt = at(70)});
    wait(30);
    poll();
    EXPECT_EQ(shownIDs(), (QStringList{QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_EQ(model->shownCreatedAtWatermark(), start.addSecs(70));
}

// Seeded at `start`. A row is shown only if it is dated more than 600 s before the watermark or
// later: -600 is left out while -599.999 is shown.
TEST_F(FeedModelTest, RowsAreFilteredByUrgencyHistoryDateAndTheWatermarkTolerance) {
    seed();
    notify.publish({.id = "older", .createdAt = at(-600)});
    notify.publish({.id = "within", .createdAt = at(-599.999)});
    notify.publish({.id = "digest", .urgency = "digest", .createdAt = at(1)});
    notify.publish({.id = "loud", .urgency = "interrupt", .createdAt = at(2)});
    // Month 13 cannot be read, so this row is neither shown nor recorded.
    notify.publish({.id = "undated", .createdAt = "2027-13-01T00:00:00Z"});
    notify.publish({.id = "twice", .createdAt = at(3)});
    notify.publish({.id = "twice", .createdAt = at(3)});
    notify.publish({.id = "zoned", .createdAt = "2027-01-15T09:00:04+01:00"});
    // Without a zone the service means UTC.
    notify.publish({.id = "zoneless", .createdAt = "2027-01-15T08:00:04.5"});
    notify.publish({.id = "whole", .createdAt = "2027-01-15T08:00:05Z"});
    wait(30);
    poll();
    // Banners come in the feed's order (newest published first), with the digest, the undated row,
    // the older row and the second copy of "twice" dropped.
    EXPECT_EQ(shownIDs(), (QStringList{QStringLiteral("whole"), QStringLiteral("zoneless"),
                                       QStringLiteral("zoned"), QStringLiteral("twice"),
                                       QStringLiteral("loud"), QStringLiteral("within")}));
    for (const auto& item : shown)
        EXPECT_EQ(item.sound, item.id == QLatin1String("loud")) << item.id.toStdString();
    EXPECT_FALSE(model->shownIDs().contains(QStringLiteral("digest")));
    EXPECT_FALSE(model->shownIDs().contains(QStringLiteral("undated")));
    // The newest shown date ("whole", +5 s) becomes the watermark.
    EXPECT_EQ(model->shownCreatedAtWatermark(), start.addSecs(5));

    wait(30);
    poll();
    // A second poll of the same feed shows nothing again.
    EXPECT_EQ(shown.size(), 6u);
}

TEST_F(FeedModelTest, RealPollsAre30SecondsApartOnTheMonotonicClock) {
    seed();
    // Straight after seeding nothing is due; even at 29.9 s nothing is sent, and the model reports
    // the remaining 0.1 s.
    poll();
    wait(29.9);
    poll();
    EXPECT_EQ(server.requestCount(), 0u);
    ASSERT_TRUE(model->timeUntilNextPoll());
    EXPECT_NEAR(toSeconds(*model->timeUntilNextPoll()), 0.1, 1e-6);
    wait(0.1);
    poll();
    EXPECT_EQ(server.requestCount(), 1u);

    // The wall clock set back a day holds nothing up.
    clock->setWallTime(clock->now().addDays(-1));
    wait(30);
    poll();
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(FeedModelTest, ARefusedSignInShowsTheServiceLineAndWaitsFiveMinutes) {
    seed();
    server.script("GET", notify.countPath(),
                  fake::FakeResponse::error(401, "invalid_session", "Your session is not valid."));
    wait(30);
    poll();
    // A 401 shows the same line HTTPFailure would make from the service's error body, and pauses
    // polling for 300 s.
    const HTTPFailure expected(
        401,
        QString::fromStdString(
            R"({"error":{"code":"invalid_session","message":"Your session is not valid."}})"),
        QStringLiteral("/v1/notify/feed/count"));
    EXPECT_EQ(model->humanLine(), expected.humanLine());
    EXPECT_FALSE(model->humanLine().isEmpty());
    EXPECT_EQ(model->nextPollInterval(), 300);
    EXPECT_EQ(model->consecutiveFailures(), 1);

    wait(30);
    model->setDesktopNotifications(true); // keeps the pause while the line shows
    poll();
    // 30 + 269 = 299 s after the failure, still inside the pause; one more second brings it to 300
    // and the next request goes out.
    wait(269);
    poll();
    EXPECT_EQ(server.requestCount(), 1u);
    wait(1);
    poll();
    EXPECT_EQ(server.requestCount(), 2u);
    // A successful poll clears the line, returns to 30 s and resets the failure count.
    EXPECT_TRUE(model->humanLine().isNull());
    EXPECT_EQ(model->nextPollInterval(), 30);
    EXPECT_EQ(model->consecutiveFailures(), 0);
}

// A 403, a 500, a dropped connection and a body that is not JSON each add to the count but leave
// no line, and the next poll is 30 s away.
TEST_F(FeedModelTest, OtherFailuresClearTheLineAndWait30Seconds) {
    seed();
    const std::vector<std::pair<const char*, fake::FakeResponse>> failures = {
        {"forbidden", fake::FakeResponse::error(403, "forbidden", "Not a member.")},
        {"server error", fake::FakeResponse::error(500, "internal", "Oops.")},
        {"connection lost", fake::FakeResponse::dropped(fake::FakeResponse::Fault::dropMidBody)},
        {"not JSON", fake::FakeResponse::text(200, "<html>")},
    };
    int count = 0;
    for (const auto& [name, response] : failures) {
        server.script("GET", notify.countPath(), response);
        wait(30);
        poll();
        EXPECT_EQ(model->consecutiveFailures(), ++count) << name;
        EXPECT_TRUE(model->humanLine().isNull()) << name;
        EXPECT_EQ(model->nextPollInterval(), 30) << name;
        ASSERT_TRUE(model->timeUntilNextPoll()) << name;
        EXPECT_EQ(toSeconds(*model->timeUntilNextPoll()), 30) << name;
    }

    // A cancelled poll changes no counter, line or time.
    CancellationSource cancel;
    // Cancelled before the poll starts, so the poll returns without touching any state.
    cancel.cancel();
    wait(30);
    run(model->poll(cancel.token()));
    EXPECT_EQ(model->consecutiveFailures(), count);
    EXPECT_EQ(toSeconds(*model->timeUntilNextPoll()), 30);
}

TEST_F(FeedModelTest, ARefusedBannerIsRetriedAndAShownOneClearsTheLine) {
    seed();
    notify.publish({.id = "x", .createdAt = at(1)});
    // The delivery throws DesktopNotificationsOff: the failure is counted with its line, and "x"
    // is neither recorded nor allowed to move the watermark, so the next poll offers it again.
    refuse = [](const NotifyDesktopNotification&) {
        throw DesktopNotificationsOff();
    };
    wait(30);
    poll();
    EXPECT_EQ(model->deliveryFailures(), 1);
    EXPECT_EQ(model->deliveryLine(), QStringLiteral("Desktop notifications are off: no "
                                                    "notification service is running on this "
                                                    "desktop."));
    EXPECT_FALSE(model->shownIDs().contains(QStringLiteral("x")));
    EXPECT_EQ(model->shownCreatedAtWatermark(), start);

    // Once delivery works, "x" is shown, and the failure count and the line are cleared.
    refuse = nullptr;
    wait(30);
    poll();
    EXPECT_EQ(shownIDs(), QStringList{QStringLiteral("x")});
    EXPECT_EQ(model->deliveryFailures(), 0);
    EXPECT_TRUE(model->deliveryLine().isNull());
}

TEST_F(FeedModelTest, ABannerNoLongerWantedEndsThePollWithoutCounting) {
    seed();
    notify.publish({.id = "first", .createdAt = at(1)});
    notify.publish({.id = "second", .createdAt = at(2)});
    int offered = 0;
    // A CancellationError from the first banner ends the poll: the second is never offered, and
    // nothing is counted or recorded.
    refuse = [&](const NotifyDesktopNotification&) {
        ++offered;
        throw CancellationError();
    };
    wait(30);
    poll();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(model->deliveryFailures(), 0);
    EXPECT_TRUE(model->shownIDs().isEmpty());
}

TEST_F(FeedModelTest, TheDeliveryLineFollowsTheKindOfErrorNotItsWording) {
    using Kind = NotificationCenterError::Kind;
    // deliveryLine is static and is chosen by the error's type and kind, never by its D-Bus name.
    const auto line = [](auto error) {
        return NotifyFeedModel::deliveryLine(std::make_exception_ptr(error));
    };
    // No service on the bus: no setting can mend that, and the line says so.
    const QString noService = QStringLiteral(
        "Desktop notifications are off: no notification service is running on this desktop.");
    // DesktopNotificationsOff and an `unavailable` error give the same line, whatever the error's
    // text.
    EXPECT_EQ(line(DesktopNotificationsOff()), noService);
    EXPECT_EQ(line(NotificationCenterError(
                  Kind::unavailable, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                  QStringLiteral("The name is not activatable"))),
              noService);
    EXPECT_EQ(line(PenlowError(QStringLiteral("The sound was switched off."))),
              QStringLiteral("A notification could not be shown: The sound was switched off."));
    // `notAllowed` gives a fixed line about installing the app, leaving out the D-Bus message;
    // `failed` adds the message (the third argument) after the standard prefix.
    EXPECT_EQ(line(NotificationCenterError(
                  Kind::notAllowed, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                  QStringLiteral("Rejected send message"))),
              QStringLiteral("Your desktop will not show notifications for this copy of Corvane. "
                             "If it was just downloaded, install it and open it from your "
                             "applications menu, then allow notifications in your notification "
                             "settings."));
    EXPECT_EQ(line(NotificationCenterError(Kind::failed, QStringLiteral("org.example.Failed"),
                                           QStringLiteral("Not authorized by policy"))),
              QStringLiteral("A notification could not be shown: Not authorized by policy"));
}

TEST_F(FeedModelTest, ANegativeUnreadCountShowsAsZeroAndAsksForNoRows) {
    seed();
    // A negative count is shown as 0, and since 0 means nothing unread, no feed request follows.
    server.script("GET", notify.countPath(), fake::FakeResponse::json(200, {{"unread", -4}}));
    wait(30);
    poll();
    EXPECT_EQ(model->unread(), 0);
    EXPECT_EQ(server.lines(), std::vector<std::string>{"GET /v1/notify/feed/count"});
}

TEST_F(FeedModelTest, AnItemFromTheFarFutureDoesNotHideLaterItems) {
    seed();
    // The watermark is held to the present plus 600 s (30 + 600 here). Otherwise the 2099 date
    // would hide every later row.
    notify.publish({.id = "future", .createdAt = "2099-01-01T00:00:00Z"});
    wait(30);
    poll();
    EXPECT_EQ(shownIDs(), QStringList{QStringLiteral("future")});
    EXPECT_EQ(model->shownCreatedAtWatermark(), start.addSecs(30 + 600));

    // At 61 s it is dated after 630 - 600 = 30 s, so it passes the tolerance and is shown.
    notify.publish({.id = "later", .createdAt = at(61)});
    wait(30);
    poll();
    EXPECT_EQ(shownIDs(), (QStringList{QStringLiteral("future"), QStringLiteral("later")}));
}

TEST_F(FeedModelTest, ASessionChangeResetsTheCountersButKeepsTheHistory) {
    notify.publish({.id = "a", .createdAt = at(-10)});
    poll();
    EXPECT_EQ(model->unread(), 1);
    server.script("GET", notify.countPath(), fake::FakeResponse::error(403, "forbidden", "No."));
    wait(30);
    poll();
    ASSERT_EQ(model->consecutiveFailures(), 1);

    // No token means signed out: the count becomes 0, the failures are cleared and no poll time is
    // kept.
    tokens.token.clear();
    poll();
    EXPECT_EQ(model->unread(), 0);
    EXPECT_EQ(model->consecutiveFailures(), 0);
    EXPECT_FALSE(model->nextPollAt());

    // Another member: due at once, and the shown history still applies.
    tokens.token = QStringLiteral("cses_other-member");
    // The fake must accept the new token too. The poll then goes out at once (count and feed), and
    // "a" is still in the history, so no banner.
    notify.acceptToken("cses_other-member");
    server.clearRequests();
    poll();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(model->unread(), 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(model->shownIDs(), QStringList{QStringLiteral("a")});
}

TEST_F(FeedModelTest, AnAnswerForAMemberWhoLeftMeanwhileIsDropped) {
    seed();
    notify.publish({.id = "a", .createdAt = at(1)});
    // The gate holds the count answer until the token has changed.
    auto gate = std::make_shared<fake::Gate>();
    server.script("GET", notify.countPath(),
                  fake::FakeResponse::json(200, {{"unread", 1}}).heldBy(gate));
    wait(30);
    auto polling = model->poll();
    // Waits until the request has reached the gate, so the token changes while the answer is in
    // flight.
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    tokens.token = QStringLiteral("cses_other-member");
    gate->release();
    run(std::move(polling));
    // The answer belonged to the previous session, so it is discarded: no count, no feed request,
    // no banner and no failure.
    EXPECT_EQ(model->unread(), 0);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(model->consecutiveFailures(), 0);
}

TEST_F(FeedModelTest, TheToggleStopsPollingAndTurningItOnPollsAtOnce) {
    seed();
    // Turning the toggle off is stored at once and stops every poll, even one that is due.
    model->setDesktopNotifications(false);
    EXPECT_FALSE(NotifyDefaultsStore(*defaults).desktopNotifications());
    wait(30);
    poll();
    EXPECT_EQ(server.requestCount(), 0u);

    model->setDesktopNotifications(true);
    // Turning it back on clears the next poll time, so the very next call polls.
    EXPECT_FALSE(model->nextPollAt());
    poll();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(NotifyDefaultsStore(*defaults).desktopNotifications());
}

TEST_F(FeedModelTest, MarkingReadLowersTheCountOnlyForTheMemberWhoseItemsTheyAre) {
    notify.publish({.id = "a", .createdAt = at(-3)});
    notify.publish({.id = "b", .createdAt = at(-2)});
    notify.publish({.id = "c", .createdAt = at(-1)});
    poll();
    ASSERT_EQ(model->unread(), 3);
    server.clearRequests();

    // Posted for another member (or organisation): nothing is sent.
    run(model->markRead({QStringLiteral("a")}, QStringLiteral("other.example:cses_x")));
    EXPECT_EQ(server.requestCount(), 0u);

    // With the current key the ids are posted and the count drops by one.
    run(model->markRead({QStringLiteral("a")}, sessionKey()));
    EXPECT_EQ(notify.readIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(model->unread(), 2);

    // More marked than counted: never below zero.
    server.script("POST", notify.readPath(), fake::FakeResponse::json(200, {{"marked", 5}}));
    run(model->markRead({QStringLiteral("b")}));
    EXPECT_EQ(model->unread(), 0);
}

} // namespace
