/*
 * Drives the subscriptions model through account switches using the fake clock and the scripted
 * claudeAccounts tool. Each test builds the model, starts a switch with startUse or use, and
 * counts tool runs. A switch runs the tool's use command once. After that, the model holds the
 * next status read until the throttle from the previous read has passed, and reports switchingName
 * while it waits. The tests check four things: nothing else starts a read during that wait, a
 * switch is refused while another action is in flight, a failure becomes one error line, and
 * setting the wall clock back does not change the wait.
 */
#include "model_fixture.h"

using namespace penlow;
using namespace penlow::test;

namespace {

class SubscriptionsSwitchTest : public SubscriptionsModelTest {
protected:
    // Counts the fake tool's runs of the use command; a switch that goes through adds exactly one.
    std::size_t useRuns() const { return runsOf(claudeAccounts, QStringLiteral("use")); }
    /// Starts a switch and waits until it is past the tool run.
    void startSwitch(const QString& name) {
        model->startUse(name);
        // Waits for both the tool run and the accounts object clearing its own switchingName; the
        // model's switchingName can still be set after this returns.
        ASSERT_TRUE(
            spinUntil([&] { return useRuns() == 1 && !model->accounts()->switchingName(); }));
    }
    // A pending sleep of exactly this length on the fake clock is how the tests see the model
    // waiting out the throttle instead of reading at once.
    bool waiting(Duration wait) const {
        const auto sleeps = clock.pendingSleeps();
        return std::find(sleeps.begin(), sleeps.end(), wait) != sleeps.end();
    }
};

TEST_F(SubscriptionsSwitchTest, ASwitchWaitsOutTheThrottleThenReadsFreshOnce) {
    struct Case {
        double after;
        double wait;
    };
    // Both cases refresh at time zero first. Switching 20 s later leaves 40 s to wait, and
    // switching 70 s later reads at once, so both expect reads spaced 60 s apart.
    for (const Case c : {Case{20, 40}, Case{70, 0}}) {
        SCOPED_TRACE(c.after);
        build();
        refresh();
        const std::size_t before = statusRuns();
        advance(c.after);
        startSwitch(QStringLiteral("b"));
        EXPECT_EQ(claudeAccounts.calls().back().arguments,
                  (QStringList{QStringLiteral("use"), QStringLiteral("b")}));
        if (c.wait > 0) {
            ASSERT_TRUE(waiting(seconds(c.wait)));
            EXPECT_EQ(model->switchingName(), std::optional(QStringLiteral("b")));
            // Refreshes of the timer and the views do nothing meanwhile.
            refresh();
            refresh(true);
            // Stops one second short of the wait, so a read that came too early would already show
            // in statusRuns.
            advance(c.wait - 1);
            settle();
            EXPECT_EQ(statusRuns(), before);
            advance(1);
        }
        // Exactly one fresh read follows the switch, and settling afterwards must not start a
        // second one.
        ASSERT_TRUE(spinUntil([&] { return statusRuns() == before + 1 && !model->isFetching(); }));
        EXPECT_EQ(model->switchingName(), std::nullopt);
        EXPECT_TRUE(model->errors().isEmpty());
        settle();
        EXPECT_EQ(statusRuns(), before + 1);
        EXPECT_EQ(useRuns(), 1u);
        QFile::remove(claudeAccounts.path() + QStringLiteral(".log"));
    }
}

TEST_F(SubscriptionsSwitchTest, ASwitchDuringARefreshOrAnotherSwitchDoesNothing) {
    build();
    Gate gate;
    // The gate keeps the status read open, so the model is still fetching when the switch is asked
    // for.
    answer(reading(), gate.path());
    model->startRefresh(false);
    ASSERT_TRUE(spinUntil([&] { return statusRuns() == 1; }));
    ASSERT_TRUE(model->isFetching());
    // A switch asked for mid-refresh is dropped, not queued: there is no use run and no switching
    // name.
    run(model->use(QStringLiteral("b")));
    EXPECT_EQ(model->switchingName(), std::nullopt);
    EXPECT_EQ(useRuns(), 0u);
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return !model->isFetching(); }));

    Gate useGate;
    // Here the use command itself blocks on a gate, so the second switch arrives while the first
    // is in flight.
    claudeAccounts.setBehaviour(QStringLiteral("use"), printing("switched\n", useGate.path()));
    model->startUse(QStringLiteral("b"));
    ASSERT_TRUE(spinUntil([&] { return useRuns() == 1; }));
    run(model->use(QStringLiteral("c")));
    EXPECT_EQ(model->switchingName(), std::optional(QStringLiteral("b")));
    useGate.open();
    // When the first switch's tool run ends, the model waits 60 s from the earlier read, and the
    // switch to c has still never run.
    ASSERT_TRUE(spinUntil([&] { return waiting(seconds(60)); }));
    EXPECT_EQ(useRuns(), 1u);
}

TEST_F(SubscriptionsSwitchTest, AFailedSwitchGivesOneErrorLineAndNoRefresh) {
    build();
    refresh();
    // The use command fails with text on stderr and exit code 1.
    claudeAccounts.setBehaviour(QStringLiteral("use"),
                                {.stderr = "no account named b", .exitCode = 1});
    // Being past the throttle means any read after the switch would run at once, so statusRuns
    // staying at 1 shows the failed switch skipped it.
    advance(70);
    run(model->use(QStringLiteral("b")));
    EXPECT_EQ(model->errors(), QStringList{QStringLiteral("no account named b")});
    EXPECT_EQ(model->switchingName(), std::nullopt);
    EXPECT_EQ(model->accounts()->switchingName(), std::nullopt);
    EXPECT_EQ(statusRuns(), 1u);
}

TEST_F(SubscriptionsSwitchTest, AWallClockSetBackHoldsNeitherRefreshesNorSwitches) {
    build();
    refresh();
    // Sets the wall clock back three hours between reads; the refresh 60 s of advanced clock later
    // still runs, so the throttle is not measured in wall time.
    clock.setWallTime(clock.now().addSecs(-3 * 3600));
    advance(60);
    refresh();
    EXPECT_EQ(statusRuns(), 2u);

    advance(20);
    clock.setWallTime(clock.now().addSecs(-3 * 3600));
    startSwitch(QStringLiteral("b"));
    // Twenty seconds after the read and with the wall clock set back again, the switch still waits
    // only the remaining 40 s.
    EXPECT_TRUE(waiting(seconds(40)));
    advance(40);
    ASSERT_TRUE(spinUntil([&] { return statusRuns() == 3 && !model->isFetching(); }));

    // Without a fetch time the caption counts the time since the attempt.
    QFile::remove(storePath());
    build({.aiSubs = false, .claudeAccounts = false});
    refresh();
    clock.setWallTime(clock.now().addSecs(-3 * 3600));
    advance(10);
    // Ten seconds of advanced clock after the attempt, with the wall clock three hours back, the
    // caption still reads 10 s.
    refresh(true);
    EXPECT_EQ(model->refreshCaption(), std::optional(QStringLiteral("Updated 10 s ago")));
}

} // namespace
