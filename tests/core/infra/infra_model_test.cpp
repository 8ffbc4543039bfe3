/*
 * Tests InfraModel against a fake onboarding helper whose replies each test scripts per argument
 * list, with a manual clock deciding time. The tests cover the 30-second freshness window of
 * status reads, which message is left as the error after each kind of run, and how the supervisor
 * sentence falls back to a plain status run. They also cover a model that starts without a helper
 * until it is rebound, the guards on restart, and how a forced or unforced refresh behaves while a
 * restart is still running. Reads are counted as runs of "status --json".
 */
#include "infra/infra_model.h"

#include "infra_fixture.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;
using penlow::test::FakeHelperBehaviour;

namespace {

// The exact argument lists matched against recorded calls, one for the JSON reading and one for
// the plain status run.
const QStringList statusJSON{QStringLiteral("status"), QStringLiteral("--json")};
const QStringList plainStatus{QStringLiteral("status")};

// Each test gets a fresh fake helper that, unless told otherwise, answers "status --json" with the
// standard reading.
class InfraModelTest : public ::testing::Test {
protected:
    InfraModelTest()
        : helper(QStringLiteral("corvane-conductor-onboard")) {
        helper.setBehaviour(QStringLiteral("status --json"),
                            {.stdout = test::bytes(test::infraReading())});
    }
    std::unique_ptr<InfraModel> makeModel() {
        return std::make_unique<InfraModel>(InfraCLI::runner(helper.path(), clock), clock);
    }
    // Counts only JSON status runs, so restarts and plain status runs do not change it.
    int reads() const { return test::runsWith(helper, statusJSON); }
    // Builds an organisation whose conductor is running by default; other states are used to test
    // the restart guards.
    InfraStatus::Organisation acme(InfraStatus::State state = InfraStatus::State::running) const {
        InfraStatus::Organisation org;
        org.slug = QStringLiteral("acme");
        org.orgURL = QStringLiteral("https://acme.example.com");
        org.conductor.state = state;
        return org;
    }

    test::ManualClock clock;
    FakeHelper helper;
    QTemporaryDir scratch;
};

// Freshness is measured from the last read on the manual clock, not the wall time.
TEST_F(InfraModelTest, ReadsAgainOnlyOnceTheLastReadIsThirtySecondsOld) {
    auto model = makeModel();
    test::run(model->refresh(false));
    EXPECT_EQ(reads(), 1);
    ASSERT_TRUE(model->status());
    EXPECT_EQ(model->status()->nextPort, 8423);
    EXPECT_TRUE(model->error().isNull());
    EXPECT_FALSE(model->busy());

    // Ten seconds after the first read, so the window is still open and no read runs.
    clock.advance(std::chrono::seconds(10));
    test::run(model->refresh(false));
    EXPECT_EQ(reads(), 1);
    // The total is now 31 seconds, which is 30 or more, so this unforced refresh reads. The forced
    // refresh that follows reads whatever the age.
    clock.advance(std::chrono::seconds(21));
    test::run(model->refresh(false));
    EXPECT_EQ(reads(), 2);
    test::run(model->refresh(true));
    EXPECT_EQ(reads(), 3);

    // A wall clock set back a day neither blocks reads nor makes them run.
    clock.setWallTime(clock.now().addDays(-1));
    // The read at 31 seconds is zero seconds old on the monotonic clock, so moving the wall time
    // back a day runs no read. Another 30 seconds then opens the window again.
    test::run(model->refresh(false));
    EXPECT_EQ(reads(), 3);
    clock.advance(std::chrono::seconds(30));
    test::run(model->refresh(false));
    EXPECT_EQ(reads(), 4);
}

// Each case first seeds a good reading and then runs one scripted read. It checks whether that
// read replaced the status and which text is left as the error.
TEST_F(InfraModelTest, WhatEachReadLeavesAsTheProblem) {
    const QByteArray good = test::bytes(test::infraReading());
    const struct {
        const char* name;
        FakeHelperBehaviour behaviour;
        bool replacesStatus;
        // A null error must match exactly: 279 tells a null string apart from an empty one.
        QString error; // null: none
    } cases[] = {
        {"stderr of a failure",
         {.stdout = "out\n", .stderr = "boom\n", .exitCode = 1},
         false,
         QStringLiteral("boom\n")},
        {"blank stderr, stdout",
         {.stdout = "out\n", .stderr = " \n", .exitCode = 2},
         false,
         QStringLiteral("out\n")},
        {"silent failure",
         {.exitCode = 3},
         false,
         QStringLiteral("corvane-conductor-onboard exited with status 3.")},
        {"killed",
         {.signal = SIGKILL},
         false,
         QStringLiteral("corvane-conductor-onboard exited with status 137.")},
        {"not a reading",
         {.stdout = "{\"supervisor\": 1}"},
         false,
         QStringLiteral("The infrastructure reading could not be read: supervisor should be an "
                        "object.")},
        {"good with a warning",
         {.stdout = good, .stderr = "careful\n"},
         true,
         QStringLiteral("careful\n")},
        {"good with blank stderr", {.stdout = good, .stderr = "\n \n"}, true, QString()},
    };
    // A new model per case, so no case inherits a status or an error from an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper.setBehaviour(QStringLiteral("status --json"), {.stdout = good});
        auto model = makeModel();
        test::run(model->refresh(true));
        ASSERT_TRUE(model->status());
        const InfraStatus* before = &*model->status();
        int statusSignals = 0;
        // Connected after the seed read, so only the scripted read is counted. It must signal once
        // when it replaces the status and never when it keeps the old one.
        QObject::connect(model.get(), &InfraModel::statusChanged, [&] { ++statusSignals; });

        helper.setBehaviour(QStringLiteral("status --json"), c.behaviour);
        test::run(model->refresh(true));
        EXPECT_EQ(statusSignals, c.replacesStatus ? 1 : 0);
        EXPECT_EQ(&*model->status(), before);
        EXPECT_EQ(model->error(), c.error);
        EXPECT_EQ(model->error().isNull(), c.error.isNull());
        EXPECT_FALSE(model->busy());

        // Failed or not, the read starts the freshness window.
        const int readsSoFar = reads();
        // A read at t and a check at t+29 s fall inside the 30-second window, so no read runs even
        // when the last one failed.
        clock.advance(std::chrono::seconds(29));
        test::run(model->refresh(false));
        EXPECT_EQ(reads(), readsSoFar);
    }
}

// If the supervisor is loaded, the line is null. If it is not loaded, its detail is used when
// present. Otherwise a plain "status" run supplies the first non-empty line of stdout, and that
// run's stderr or exit status becomes the error.
TEST_F(InfraModelTest, SupervisorSentence) {
    const struct {
        const char* name;
        nlohmann::json reading;
        FakeHelperBehaviour plain;
        int plainRuns;
        QString line;
        QString error;
    } cases[] = {
        {"loaded, with detail", test::infraReading(true, "all good"), {}, 0, QString(), QString()},
        {"not loaded, with detail",
         test::infraReading(false, "Start the supervisor."),
         {},
         0,
         QStringLiteral("Start the supervisor."),
         QString()},
        {"first non-empty line",
         test::infraReading(false),
         {.stdout = "\n\r\n  \nsecond\n"},
         1,
         QStringLiteral("  "),
         QString()},
        {"a plain sentence",
         test::infraReading(false),
         {.stdout = "\n\nLoad it first.\nMore.\n"},
         1,
         QStringLiteral("Load it first."),
         QString()},
        {"plain status complains",
         test::infraReading(false),
         {.stdout = "Not loaded.\n", .stderr = "warn\n", .exitCode = 0},
         1,
         QStringLiteral("Not loaded."),
         QStringLiteral("warn\n")},
        {"plain status fails silently",
         test::infraReading(false),
         {.exitCode = 4},
         1,
         QString(),
         QStringLiteral("corvane-conductor-onboard exited with status 4.")},
    };
    // Each case uses its own fake helper, so the plain-status run count starts at zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper tool(QStringLiteral("corvane-conductor-onboard"));
        tool.setBehaviour(QStringLiteral("status --json"), {.stdout = test::bytes(c.reading)});
        tool.setBehaviour(QStringLiteral("status"), c.plain);
        InfraModel model(InfraCLI::runner(tool.path(), clock), clock);
        test::run(model.refresh(true));
        EXPECT_EQ(test::runsWith(tool, plainStatus), c.plainRuns);
        // In "first non-empty line" the stdout splits into "", "\r", "  " and "second". The "\r"
        // line counts as empty, but the line of two spaces does not, so "  " is the answer.
        EXPECT_EQ(model.supervisorHumanLine(), c.line);
        EXPECT_EQ(model.supervisorHumanLine().isNull(), c.line.isNull());
        EXPECT_EQ(model.error(), c.error);
        // A failed plain status run never costs the model its JSON reading.
        EXPECT_TRUE(model.status());
    }
}

// The model starts with no runner and a locator that counts its calls. Until a rebind, refresh
// only sets the not-installed error, and restart neither becomes busy nor runs the helper.
TEST_F(InfraModelTest, WithoutAHelperUntilRebound) {
    int located = 0;
    InfraModel model(std::nullopt, clock, nullptr, [&]() -> std::optional<InfraRunner> {
        ++located;
        return InfraCLI::runner(helper.path(), clock);
    });
    int busySignals = 0;
    QObject::connect(&model, &InfraModel::busyChanged, [&] { ++busySignals; });
    EXPECT_FALSE(model.isInstalled());
    test::run(model.refresh(true));
    EXPECT_EQ(model.error(), InfraCLI::notInstalled());
    test::run(model.restart(acme()));
    EXPECT_EQ(busySignals, 0);
    EXPECT_TRUE(helper.calls().empty());

    // A rebind calls the locator once, gets a runner and clears the not-installed error.
    model.rebindHelpers();
    EXPECT_EQ(located, 1);
    EXPECT_TRUE(model.isInstalled());
    EXPECT_TRUE(model.error().isNull());
    test::run(model.refresh(false));
    EXPECT_EQ(reads(), 1);
    // A rebind forgets the last read.
    model.rebindHelpers();
    test::run(model.refresh(false));
    EXPECT_EQ(reads(), 2);
}

// A successful restart reads again right away, ignoring the freshness window. A failed one leaves
// its stderr as the error and reads nothing.
TEST_F(InfraModelTest, RestartRunsTheHelperThenReadsAtOnce) {
    auto model = makeModel();
    test::run(model->refresh(false));
    test::run(model->restart(acme()));
    EXPECT_EQ(test::runsWith(helper, {QStringLiteral("restart"), QStringLiteral("acme")}), 1);
    EXPECT_EQ(reads(), 2);

    helper.setBehaviour(QStringLiteral("restart"), {.stderr = "could not\n", .exitCode = 1});
    test::run(model->restart(acme()));
    EXPECT_EQ(model->error(), QStringLiteral("could not\n"));
    EXPECT_EQ(reads(), 2);
    EXPECT_FALSE(model->busy());
}

// An isolated organisation and a conductor in the missing state are skipped without an error. A
// slug beginning with "-" is refused with an error, so the helper never sees it where it could be
// read as an option.
TEST_F(InfraModelTest, RestartRefusesWhatItMayNotRestart) {
    auto model = makeModel();
    auto isolated = acme();
    isolated.mode = InfraStatus::Organisation::Mode::isolated;
    test::run(model->restart(isolated));
    test::run(model->restart(acme(InfraStatus::State::missing)));
    EXPECT_TRUE(model->error().isNull());

    for (const char* slug : {"-rf", "--help"}) {
        auto org = acme();
        org.slug = QString::fromUtf8(slug);
        test::run(model->restart(org));
        EXPECT_EQ(model->error(),
                  QStringLiteral("The helper reported a conductor slug that begins with \"-\", so "
                                 "it was not restarted."))
            << slug;
        EXPECT_FALSE(model->busy());
    }
    EXPECT_TRUE(helper.calls().empty());
}

// Whatever the helper calls its conductors, a restart names it back exactly:
// the setup's own slug rule is no business of a conductor that exists.
TEST_F(InfraModelTest, RestartPassesTheSlugAsTheHelperReportedIt) {
    auto model = makeModel();
    for (const char* slug : {"Acme_Prod", "acme.eu", "two words", "a-"}) {
        auto org = acme();
        org.slug = QString::fromUtf8(slug);
        test::run(model->restart(org));
        EXPECT_EQ(test::runsWith(helper, {QStringLiteral("restart"), org.slug}), 1) << slug;
    }
    EXPECT_TRUE(model->error().isNull()) << model->error().toStdString();
}

// The helper's restart blocks until the gate file exists, which keeps the first restart, and so
// the model, busy.
TEST_F(InfraModelTest, AForcedRefreshWaitsForARestartAndAnUnforcedOneGivesUp) {
    const QString gate = scratch.path() + QStringLiteral("/restarted");
    helper.setBehaviour(QStringLiteral("restart"), {.waitFor = gate});
    auto model = makeModel();

    bool restarted = false;
    auto restart = [](InfraModel* model, InfraStatus::Organisation org,
                      bool* done) -> QCoro::Task<void> {
        co_await model->restart(std::move(org));
        *done = true;
    }(model.get(), acme(), &restarted);
    ASSERT_TRUE(model->busy());

    // While busy, an unforced refresh and a second restart both return without running anything.
    // Only the first restart's call is recorded.
    test::run(model->refresh(false));
    test::run(model->restart(acme()));
    EXPECT_TRUE(test::spinUntil([&] { return !helper.calls().empty(); }));
    EXPECT_EQ(helper.calls().size(), 1u);

    bool forcedDone = false;
    auto forced = [](InfraModel* model, bool* done) -> QCoro::Task<void> {
        co_await model->refresh(true);
        *done = true;
    }(model.get(), &forcedDone);
    // Five steps of 50 ms on the manual clock do not end the forced refresh, and it does not read
    // while the restart holds the model.
    for (int i = 0; i < 5; ++i)
        clock.advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(forcedDone);
    EXPECT_EQ(reads(), 0);

    // Creating the gate lets the restart finish. Its own read comes first, and the forced refresh
    // completes only after one more clock step, with its own read.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return restarted; }));
    EXPECT_EQ(reads(), 1); // the restart's own read
    EXPECT_FALSE(forcedDone);
    clock.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(test::spinUntil([&] { return forcedDone; }));
    EXPECT_EQ(reads(), 2);
    EXPECT_FALSE(model->busy());
}

} // namespace
