/*
 * Tests the caching client for the subscription status tool against a fake tool and a manual
 * clock. Calls that arrive while a run is underway share that one process. A finished outcome,
 * whether a reading or a failure, is served until the interval passes, unless a fresh one is asked
 * for. Failures carry the tool's trimmed message and exit code. A file gate holds the fake tool's
 * answer back, so a run can be kept underway while more calls arrive; the fixture builds one
 * client with a 60 s interval and the free tests build their own.
 */
#include "subs_fixtures.h"

#include "base/error.h"
#include "helpers/claude_accounts_error.h"
#include "subscriptions/ai_subs_client.h"

#include "coroutine_runner.h"
#include "fake_helper.h"
#include "manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

using namespace penlow;
using penlow::test::documentJSON;
using penlow::test::FakeHelper;
using penlow::test::FakeHelperBehaviour;
using penlow::test::ManualClock;
using penlow::test::seatJSON;

namespace {

// Swaps the fixture document's fetch time for a marker, so each test can tell which tool run
// produced the snapshot it got.
QByteArray snapshotFetchedAt(const char* fetchedAt) {
    return documentJSON(seatJSON()).replace("2026-03-01T12:00:00Z", fetchedAt);
}

// Builds a behaviour that prints the given bytes and, when waitFor names a file, answers only once
// that file exists.
FakeHelperBehaviour answering(QByteArray stdout, QString waitFor = {}) {
    FakeHelperBehaviour behaviour;
    behaviour.stdout = std::move(stdout);
    behaviour.waitFor = std::move(waitFor);
    return behaviour;
}

// A file the fake tool waits for before it answers.
struct Gate {
    QTemporaryDir folder;
    QString path() const { return folder.path() + QStringLiteral("/open"); }
    // Creating the empty file is what releases the waiting tool; nothing is written into it.
    void open() const {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
    }
};

class AISubsClientTest : public ::testing::Test {
protected:
    FakeHelper tool{QStringLiteral("ai-subs")};
    ManualClock clock;
    // Client and tool share the manual clock, so the 60 s cache interval moves only when a test
    // advances it.
    AISubsClient client{AISubsCLI::runner(tool.path(), clock), seconds(60), clock};

    // Counts every call the fake tool recorded, so this counts tool starts, not client calls.
    std::size_t runs() const { return tool.calls().size(); }
};

TEST_F(AISubsClientTest, CallersDuringARunShareIt) {
    Gate gate;
    tool.setBehaviour(QStringLiteral("status"), answering(snapshotFetchedAt("one"), gate.path()));
    auto first = client.status();
    auto second = client.status(true); // fresh, yet the run underway is shared
    // Waiting for the start before opening the gate makes sure both calls were made while the run
    // was underway.
    ASSERT_TRUE(test::spinUntil([&] { return runs() == 1; }));
    gate.open();
    EXPECT_EQ(test::run(std::move(first)).fetchedAt, QStringLiteral("one"));
    EXPECT_EQ(test::run(std::move(second)).fetchedAt, QStringLiteral("one"));
    ASSERT_EQ(runs(), 1u);
    // The client asks the tool for JSON status output.
    EXPECT_EQ(tool.calls()[0].arguments, (QStringList{"status", "--json"}));
}

TEST_F(AISubsClientTest, OutcomeIsServedForTheIntervalUnlessFreshIsAsked) {
    struct Step {
        double advance;
        bool fresh;
        const char* toolAnswers;
        const char* expected;
    };
    // The clock is cumulative, so runs happen at 0, 59, 119 and 179.5 s. The step at 119 s is
    // exactly 60 s after the fresh run at 59 s and already runs the tool, so an outcome counts as
    // stale once its age reaches the interval.
    const std::vector<Step> steps{
        {0, false, "run1", "run1"},
        {59, false, "run2", "run1"}, // inside the interval: cached
        {0, true, "run2", "run2"},   // fresh: the tool runs again
        {5, false, "run3", "run2"},
        {55, false, "run3", "run3"}, // exactly the interval after the last run
        {60.5, false, "run4", "run4"},
    };
    std::size_t expectedRuns = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        clock.advance(seconds(step.advance));
        tool.setBehaviour(QStringLiteral("status"), answering(snapshotFetchedAt(step.toolAnswers)));
        const AISubsSnapshot snapshot = test::run(client.status(step.fresh));
        EXPECT_EQ(snapshot.fetchedAt, QString::fromUtf8(step.expected));
        // A step whose expected marker is the one the tool would print now must have come from a
        // new run.
        if (QString::fromUtf8(step.expected) == QString::fromUtf8(step.toolAnswers))
            ++expectedRuns;
        EXPECT_EQ(runs(), expectedRuns);
    }
}

TEST_F(AISubsClientTest, ARunUnderwayWinsOverAnOlderCachedOutcome) {
    tool.setBehaviour(QStringLiteral("status"), answering(snapshotFetchedAt("older")));
    EXPECT_EQ(test::run(client.status()).fetchedAt, QStringLiteral("older"));
    // Five seconds on, the "older" outcome is still inside the interval and would be served if no
    // run were underway.
    clock.advance(seconds(5));
    Gate gate;
    tool.setBehaviour(QStringLiteral("status"), answering(snapshotFetchedAt("newer"), gate.path()));
    auto fresh = client.status(true);
    // The second run must have started before the plain call; otherwise the plain call would just
    // get the cached outcome.
    ASSERT_TRUE(test::spinUntil([&] { return runs() == 2; }));
    auto plain = client.status();
    gate.open();
    EXPECT_EQ(test::run(std::move(plain)).fetchedAt, QStringLiteral("newer"));
    EXPECT_EQ(test::run(std::move(fresh)).fetchedAt, QStringLiteral("newer"));
    EXPECT_EQ(runs(), 2u);
}

TEST(AISubsClient, FailuresAreCachedLikeReadings) {
    struct Case {
        const char* name;
        QByteArray stdout;
        QByteArray stderr;
        int exitCode;
        const char* sentence; // nullptr: not a tool failure
    };
    // Standard error wins and standard output is the fallback when standard error is empty. Only
    // line breaks (CR and LF) are trimmed at both ends, while spaces stay. A zero exit whose
    // output is not a snapshot fails decoding instead.
    const std::vector<Case> cases{
        {"message on standard error", "ignored", "boom\n", 2, "boom"},
        {"standard output when standard error is empty", "x\n", "", 1, "x"},
        {"only newlines are trimmed", "", "  word  \n", 3, "  word  "},
        {"newlines at both ends", "", "\r\n\nboom\nbang\n", 4, "boom\nbang"},
        {"not a snapshot", "{\"seats\":[]}", "", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper tool(QStringLiteral("ai-subs"));
        FakeHelperBehaviour behaviour;
        behaviour.stdout = c.stdout;
        behaviour.stderr = c.stderr;
        behaviour.exitCode = c.exitCode;
        tool.setBehaviour(behaviour);
        ManualClock clock;
        AISubsClient client(AISubsCLI::runner(tool.path(), clock), seconds(60), clock);
        // The second attempt comes 10 s later, inside the 60 s interval, and must rethrow the
        // cached failure without starting the tool.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                test::run(client.status());
                ADD_FAILURE() << "no error";
            } catch (const ClaudeAccountsError& error) {
                // An expected sentence of nullptr means decoding was the expected failure, so
                // reaching this branch then fails the case.
                ASSERT_TRUE(c.sentence);
                EXPECT_EQ(error, ClaudeAccountsError(QString::fromUtf8(c.sentence), c.exitCode));
            } catch (const DecodingError&) {
                EXPECT_FALSE(c.sentence);
            }
            clock.advance(seconds(10));
        }
        EXPECT_EQ(tool.calls().size(), 1u);
    }
}

TEST(AISubsClient, AToolThatCannotStartFailsEveryCallerOfTheInterval) {
    QTemporaryDir folder;
    ManualClock clock;
    // The path names a file that does not exist inside an empty temporary folder, so the process
    // cannot start.
    AISubsClient client(AISubsCLI::runner(folder.path() + QStringLiteral("/missing"), clock),
                        seconds(60), clock);
    EXPECT_THROW(test::run(client.status()), Error);
    EXPECT_THROW(test::run(client.status()), Error);
}

TEST(AISubsClient, ParsesTheSnapshotDocument) {
    EXPECT_EQ(AISubsClient::parse(QString::fromUtf8(documentJSON(seatJSON()))).seats.size(), 1u);
    // A JSON array instead of an object is rejected with a decoding error.
    EXPECT_THROW(AISubsClient::parse(QStringLiteral("[]")), DecodingError);
}

TEST(AISubsCLI, FindsTheToolByOverrideAndNamesTheInstallFolder) {
    FakeHelper tool(QStringLiteral("ai-subs"));
    QTemporaryDir home;
    QProcessEnvironment environment;
    // The environment override is used when it names an existing file.
    environment.insert(QStringLiteral("AI_SUBS_BIN"), tool.path());
    EXPECT_EQ(AISubsCLI::resolveBinary(environment, home.path()), tool.path());
    environment.insert(QStringLiteral("AI_SUBS_BIN"), home.path() + QStringLiteral("/nothing"));
    // An override naming a missing file gives no binary.
    EXPECT_FALSE(AISubsCLI::resolveBinary(environment, home.path()));

    // The message names the absolute install folder, ending in its bin folder, and the tool that
    // could not be resolved.
    const QString text = AISubsCLI::notInstalled();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Helpers could not be installed to /")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/Corvane/bin: Could not resolve ai-subs.")))
        << text.toStdString();
}

} // namespace
