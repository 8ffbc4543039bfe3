/*
 * Tests UpdateController, which sits between the app and an Updater and blocks update work while a
 * call's capture is held. It can start its updater one turn after construction. While a call is
 * held it refuses checks with a fixed message and stores a hand-over to run on a turn after
 * release. The FeedUpdater tests use a fake HTTP server, a fake notification daemon, a recording
 * workspace and a manual clock. They drive scheduled and member-asked checks through feed parsing,
 * version comparison, notifications and opening the download page.
 */
#include "app/update/update_controller.h"

#include "app_fixture.h"
#include "core/server/qstring_printer.h"
#include "fake_notification_daemon/fake_notification_daemon.h"
#include "fake_services/fake_server.h"
#include "platform/notification_center.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"
#include "update/feed_updater.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;

namespace {

/// An updater whose answers the test sets and whose calls it counts.
class ScriptedUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return can; }
    void start() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    // The change signal is emitted as a real updater would emit it, so tests can see the
    // controller follow the updater only while no call is held.
    void setCan(bool value) {
        can = value;
        Q_EMIT canCheckForUpdatesChanged();
    }
    bool can = true;
    int starts = 0;
    int checks = 0;
};

// Spins the event loop for 20 ms with a condition that is never true, letting queued calls and
// zero-delay timers run.
void turn() {
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
}

// With true as the second argument the updater is started on the next turn. The next test passes
// false and starts stays 0.
TEST(UpdateControllerTest, AHeldCallClosesTheGateWhateverTheUpdaterSays) {
    ScriptedUpdater updater;
    UpdateController controller(&updater, true);
    EXPECT_EQ(updater.starts, 0) << "the updater starts after the constructor, not in it";
    turn();
    EXPECT_EQ(updater.starts, 1);
    EXPECT_TRUE(controller.canCheckForUpdates());
    // mayPerformUpdateCheck returns an empty optional when allowed and an error when refused.
    EXPECT_FALSE(controller.mayPerformUpdateCheck());

    controller.setCaptureIsHeld(true);
    EXPECT_FALSE(controller.canCheckForUpdates());
    // The updater saying yes does not reopen the gate while the call is held.
    updater.setCan(true);
    EXPECT_FALSE(controller.canCheckForUpdates());
    for (const auto& refusal :
         {controller.mayPerformUpdateCheck(), controller.shouldProceedWithUpdate()}) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->message(),
                  QStringLiteral("Finish your call before checking for updates."));
    }
    // A refused check never reaches the updater.
    controller.checkForUpdates();
    EXPECT_EQ(updater.checks, 0);

    controller.setCaptureIsHeld(false);
    EXPECT_TRUE(controller.canCheckForUpdates());
    controller.checkForUpdates();
    EXPECT_EQ(updater.checks, 1);
    updater.setCan(false);
    EXPECT_FALSE(controller.canCheckForUpdates());

    // With no updater the controller can never check.
    UpdateController unstarted(nullptr, true);
    EXPECT_FALSE(unstarted.canCheckForUpdates());
}

// Without a call, shouldPostponeHandOver returns false and keeps nothing, so callback 0 is never
// run by the controller. During a call only the latest callback is kept. It runs on a turn after
// release, not inside setCaptureIsHeld, and a second release does not run it again.
TEST(UpdateControllerTest, APostponedHandOverRunsOnceInALaterTurnAfterTheCall) {
    ScriptedUpdater updater;
    UpdateController controller(&updater, false);
    std::vector<int> ran;

    // Without a call nothing is postponed.
    EXPECT_FALSE(controller.shouldPostponeHandOver([&] { ran.push_back(0); }));
    EXPECT_FALSE(controller.hasPostponedInstall());

    controller.setCaptureIsHeld(true);
    EXPECT_TRUE(controller.shouldPostponeHandOver([&] { ran.push_back(1); }));
    EXPECT_TRUE(controller.shouldPostponeHandOver([&] { ran.push_back(2); }));

    controller.setCaptureIsHeld(false);
    EXPECT_TRUE(ran.empty()) << "never inside the model's write";
    turn();
    EXPECT_EQ(ran, std::vector<int>{2});
    controller.setCaptureIsHeld(false);
    turn();
    EXPECT_EQ(ran, std::vector<int>{2});
    EXPECT_EQ(updater.starts, 0);
}

// A call that begins again before that turn keeps the callback pending. It runs only after the
// next release and turn.
TEST(UpdateControllerTest, ACallThatStartsBeforeThatTurnTakesTheHandOverBack) {
    UpdateController controller(nullptr, false);
    int ran = 0;
    controller.setCaptureIsHeld(true);
    controller.shouldPostponeHandOver([&] { ++ran; });
    controller.setCaptureIsHeld(false);
    controller.setCaptureIsHeld(true);
    turn();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(controller.hasPostponedInstall());

    controller.setCaptureIsHeld(false);
    turn();
    EXPECT_EQ(ran, 1);
}

// --- The feed updater -----------------------------------------------------------

class FeedUpdaterTest : public ::testing::Test {
protected:
    // Setup needs a private session bus with the notifications name free. The route serves
    // whatever feed holds at request time, so tests can change the feed between checks. The
    // updater believes it is 1.3.0, and the controller is built with true so the updater starts on
    // the turn.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no private session bus: run through scripts/test";
        ASSERT_TRUE(daemon.isRegistered()) << "org.freedesktop.Notifications is taken";
        server.route("GET", "/feed.json", [this](const auto&, const auto&) {
            return fake::FakeResponse::text(200, feed, "application/json");
        });
        updater = std::make_unique<FeedUpdater>(
            QUrl(QString::fromStdString(server.origin() + "/feed.json")), QStringLiteral("1.3.0"),
            HTTPClient(), center, workspace, clock);
        controller = std::make_unique<UpdateController>(updater.get(), true);
        turn();
    }

    std::size_t feedRequests() const { return server.requestCount(); }
    /// Waits for the `n`th notification and returns its body.
    QString notified(std::size_t n) {
        // n is one-based. A timeout returns placeholder text instead of failing, so the comparison
        // shows that nothing came.
        if (!spinUntil([&] { return daemon.sent().size() >= n; }))
            return QStringLiteral("(nothing posted)");
        return daemon.sent()[n - 1].body;
    }
    // The clock is moved first and then the loop turns, so sleeps the advance resumes can finish
    // their network and notification work.
    void advance(std::chrono::seconds step) {
        clock->advance(step);
        turn();
    }

    static std::string feedOf(const char* version, const char* page) {
        return nlohmann::json{{"version", version}, {"download_page", page}}.dump();
    }

    fake::FakeServer server;
    fake::FakeNotificationDaemon daemon;
    NotificationCenter center;
    RecordingWorkspace workspace;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The default feed offers 1.4.0, newer than the 1.3.0 the updater is built with.
    std::string feed = feedOf("1.4.0", "https://corvane.example/download");
    std::unique_ptr<FeedUpdater> updater;
    std::unique_ptr<UpdateController> controller;
};

// The scheduled check fires at 60 seconds and not at 59. Its notification opens the page only when
// clicked, and 24 hours later the same version is posted again.
TEST_F(FeedUpdaterTest, AScheduledCheckAMinuteInPostsTheNewerVersionAndItsClickOpensThePage) {
    EXPECT_TRUE(controller->canCheckForUpdates());
    advance(std::chrono::seconds(59));
    EXPECT_EQ(feedRequests(), 0u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(notified(1), FeedUpdater::availableLine(QStringLiteral("1.4.0")));
    EXPECT_EQ(QStringLiteral("Corvane 1.4.0 is available — open the download page to install it."),
              FeedUpdater::availableLine(QStringLiteral("1.4.0")));
    EXPECT_EQ(feedRequests(), 1u);
    EXPECT_TRUE(workspace.opened.empty());

    daemon.click(daemon.sent()[0].id);
    ASSERT_TRUE(spinUntil([&] { return !workspace.opened.empty(); }));
    EXPECT_EQ(workspace.opened[0], QUrl(QStringLiteral("https://corvane.example/download")));

    advance(std::chrono::hours(24));
    EXPECT_EQ(notified(2), FeedUpdater::availableLine(QStringLiteral("1.4.0")));
    EXPECT_EQ(feedRequests(), 2u);
}

// A member-asked check with a newer version opens the page at once and posts nothing. Equal or
// older versions each post "up to date", including the shorter "1.3" and 0.9.12, whose 12 must not
// count as higher than 3. Waiting for canCheckForUpdates lets the previous check finish first.
TEST_F(FeedUpdaterTest, TheMembersCheckHandsOverAtOnceOrSaysItIsUpToDate) {
    controller->checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return !workspace.opened.empty(); }));
    EXPECT_EQ(workspace.opened[0], QUrl(QStringLiteral("https://corvane.example/download")));
    EXPECT_TRUE(daemon.sent().empty());

    for (const char* version : {"1.3.0", "1.3", "1.2.9", "0.9.12"}) {
        SCOPED_TRACE(version);
        const auto before = daemon.sent().size();
        feed = feedOf(version, "https://corvane.example/download");
        ASSERT_TRUE(spinUntil([&] { return controller->canCheckForUpdates(); }));
        controller->checkForUpdates();
        EXPECT_EQ(notified(before + 1), QStringLiteral("Corvane is up to date."));
    }
    EXPECT_EQ(workspace.opened.size(), 1u);
}

// The feed is refused when it is not JSON, is not an object, lacks download_page, has a
// non-numeric version, has a page that is not https, or has a page with user info. Each one posts
// the malformed-feed line and opens nothing.
TEST_F(FeedUpdaterTest, AMalformedFeedIsTheMembersFailureLine) {
    const std::vector<std::string> feeds{
        "not json",
        "[]",
        R"({"version": "1.4.0"})",
        feedOf("one", "https://corvane.example/download"),
        feedOf("1.4.0", "http://corvane.example/download"),
        feedOf("1.4.0", "https://user@corvane.example/download"),
    };
    for (const auto& malformed : feeds) {
        SCOPED_TRACE(malformed);
        const auto before = daemon.sent().size();
        feed = malformed;
        ASSERT_TRUE(spinUntil([&] { return controller->canCheckForUpdates(); }));
        controller->checkForUpdates();
        EXPECT_EQ(notified(before + 1), FeedUpdater::malformedFeedLine);
    }
    EXPECT_TRUE(workspace.opened.empty());
}

// While held, the scheduled check at 60 seconds fetches nothing and posts nothing. Only the direct
// call to the updater posts the refusal, so exactly one notification exists.
TEST_F(FeedUpdaterTest, DuringACallNothingIsAskedAndTheMemberIsToldToFinishFirst) {
    controller->setCaptureIsHeld(true);
    EXPECT_FALSE(controller->canCheckForUpdates());
    advance(std::chrono::seconds(60));
    updater->checkForUpdates();
    EXPECT_EQ(notified(1), QStringLiteral("Finish your call before checking for updates."));
    EXPECT_EQ(feedRequests(), 0u);
    EXPECT_EQ(daemon.sent().size(), 1u) << "a scheduled refusal is only logged";
}

// A click during the call becomes a postponed install, and the page opens exactly once after
// release.
TEST_F(FeedUpdaterTest, AClickDuringACallOpensThePageOnlyOnceTheCallIsReleased) {
    advance(std::chrono::seconds(60));
    ASSERT_EQ(notified(1), FeedUpdater::availableLine(QStringLiteral("1.4.0")));

    controller->setCaptureIsHeld(true);
    daemon.click(daemon.sent()[0].id);
    ASSERT_TRUE(spinUntil([&] { return controller->hasPostponedInstall(); }));
    EXPECT_TRUE(workspace.opened.empty());

    controller->setCaptureIsHeld(false);
    ASSERT_TRUE(spinUntil([&] { return !workspace.opened.empty(); }));
    EXPECT_EQ(workspace.opened,
              std::vector<QUrl>{QUrl(QStringLiteral("https://corvane.example/download"))});
}

} // namespace
