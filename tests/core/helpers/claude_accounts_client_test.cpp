/*
 * Tests ClaudeAccountsCLI::parse, which reads the claude-accounts tool's tab-separated status
 * rows, and ClaudeAccountsClient, which runs that tool through a HelperRunner on a manual clock.
 * The client tests replace the tool with a FakeHelper whose behaviour per command (stdout, stderr,
 * exit code, signal, a gate file) is scripted and whose calls are recorded. They check argument
 * lists, output trimming, how bad exits become ClaudeAccountsError, masking and capping of the
 * tool's words, and pacing. status, pick and alerts run one at a time at least 60 s apart, while
 * use and whoami run at once and leave that spacing alone.
 */
#include "helpers/claude_accounts_cli.h"
#include "helpers/claude_accounts_client.h"
#include "helpers/claude_accounts_error.h"
#include "helpers/helper_installer.h"

#include "base/error.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;
using penlow::test::FakeHelperBehaviour;
using penlow::test::keep;

namespace {

// Reads an ISO 8601 time with milliseconds and any offset, to build expected reset times.
QDateTime utc(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Only rows of exactly ten fields with a * or - mark and a name are kept: the header, the
// nine-field row, the ? row, the nameless row, the blank line and the eleven-field row are
// dropped.
TEST(ClaudeAccountsParseTest, ReadsTenFieldRowsAndDropsTheRest) {
    const QString tsv = QStringLiteral(
        "live\tname\temail\t5h\t5h reset\t7d\t7d reset\tfable\trenew\tnote\n"
        "*\twork\tme@example.org\t42\t2026-03-01T10:15:30.250Z\t7\t2026-03-05T08:00:00Z\t\t12d\t\n"
        "-\tspare\t\t+5\t2026-03-01T10:15:30+02:00\t 5\tsoon\t99\t12\tnote with spaces \r\n"
        "-\tthird\t\t-1\t\t\t\t\td\t\n"
        "-\tnine\tfields\t1\t2\t3\t4\t5\t6\n"
        "?\tbad-mark\t\t1\t\t\t\t\t\t\n"
        "*\t\tno-name\t1\t\t\t\t\t\t\n"
        "\n"
        "-\televen\t\t\t\t\t\t\t\t\t\n"
        "-\tlast\t\t99999999999\t\t\t\t\t3d\tx");
    const QList<ClaudeAccount> accounts = ClaudeAccountsCLI::parse(tsv);
    // work, spare, third and last survive; the last row counts even without a newline.
    ASSERT_EQ(accounts.size(), 4);

    // A blank fable field gives nullopt and a renew of 12d gives 12 days.
    const ClaudeAccount work{true,
                             QStringLiteral("work"),
                             QStringLiteral("me@example.org"),
                             42,
                             utc(QStringLiteral("2026-03-01T10:15:30.250Z")),
                             7,
                             utc(QStringLiteral("2026-03-05T08:00:00Z")),
                             std::nullopt,
                             12,
                             QString()};
    EXPECT_EQ(accounts[0], work);
    // Milliseconds in a reset time are kept.
    EXPECT_EQ(accounts[0].fiveHourReset->time().msec(), 250);

    // In spare, +5 reads as 5 and the +02:00 reset becomes 08:15:30 UTC; a leading space in " 5",
    // the word soon and 12 without d all give nullopt, and the trailing \r is stripped while the
    // note's own trailing space stays.
    EXPECT_FALSE(accounts[1].live);
    EXPECT_EQ(accounts[1].fiveHourPercent, 5);
    EXPECT_EQ(accounts[1].fiveHourReset, utc(QStringLiteral("2026-03-01T08:15:30Z")));
    EXPECT_EQ(accounts[1].sevenDayPercent, std::nullopt);
    EXPECT_EQ(accounts[1].sevenDayReset, std::nullopt);
    EXPECT_EQ(accounts[1].refreshDays, std::nullopt);
    EXPECT_EQ(accounts[1].note, QStringLiteral("note with spaces "));

    // A negative percent is accepted, while d with no number gives no refresh days.
    EXPECT_EQ(accounts[2].name, QStringLiteral("third"));
    EXPECT_EQ(accounts[2].fiveHourPercent, -1);
    EXPECT_EQ(accounts[2].refreshDays, std::nullopt);

    // 99999999999 is refused as a percent, and 3d gives 3.
    EXPECT_EQ(accounts[3].fiveHourPercent, std::nullopt);
    EXPECT_EQ(accounts[3].refreshDays, 3);
    // Text without tab-separated rows yields an empty list.
    EXPECT_TRUE(ClaudeAccountsCLI::parse(QStringLiteral("no accounts yet\n")).isEmpty());
}

class ClaudeAccountsClientTest : public ::testing::Test {
protected:
    ClaudeAccountsClientTest() {
        QProcessEnvironment environment;
        // HOME points beside the fake tool's path, and HelperInstaller::environment builds the
        // rest of the variables the runner passes on.
        environment.insert(QStringLiteral("HOME"), tool.path() + QStringLiteral(".home"));
        runner = makeHelperRunner(tool.path(), HelperInstaller::environment(environment), clock);
    }
    std::vector<QStringList> arguments() const {
        std::vector<QStringList> result;
        for (const auto& call : tool.calls())
            result.push_back(call.arguments);
        return result;
    }

    FakeHelper tool{QStringLiteral("claude-accounts")};
    test::ManualClock clock;
    HelperRunner runner;
    // The lambda reads the runner member on each call, so a test that replaces runner changes what
    // the client runs; 60 s is the spacing between paced commands.
    ClaudeAccountsClient client{[this](QStringList arguments) { return runner(arguments); },
                                seconds(60), clock};
};

// Each command's output is trimmed of surrounding blank lines and \r\n; alerts also drops empty
// lines but keeps a line's own trailing space.
TEST_F(ClaudeAccountsClientTest, CommandsPassTheirArgumentsAndTrimNewlines) {
    tool.setBehaviour(
        QStringLiteral("status"),
        {.stdout = "*\twork\tme@example.org\t1\t\t2\t\t3\t4d\t\n-\tspare\t\t\t\t\t\t\t\t\n"});
    tool.setBehaviour(QStringLiteral("pick"), {.stdout = "\n\nUse spare.\n\n"});
    tool.setBehaviour(QStringLiteral("use"), {.stdout = "Now using spare.\r\n"});
    tool.setBehaviour(QStringLiteral("whoami"), {.stdout = "spare\n"});
    tool.setBehaviour(QStringLiteral("alerts"), {.stdout = "\n5h at 90% \n\n7d at 80%\n"});

    const auto accounts = test::run(client.status());
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[1].name, QStringLiteral("spare"));
    EXPECT_EQ(test::run(client.use(QStringLiteral("spare"))), QStringLiteral("Now using spare."));
    EXPECT_EQ(test::run(client.whoami()), QStringLiteral("spare"));
    // Advancing 60 s before each paced command keeps it from waiting.
    clock.advance(seconds(60));
    EXPECT_EQ(test::run(client.pick()), QStringLiteral("Use spare."));
    clock.advance(seconds(60));
    EXPECT_EQ(test::run(client.alerts()),
              (QStringList{QStringLiteral("5h at 90% "), QStringLiteral("7d at 80%")}));

    // status alone is run with --tsv ahead of its command name.
    const std::vector<QStringList> expected{
        {QStringLiteral("--tsv"), QStringLiteral("status")},
        {QStringLiteral("use"), QStringLiteral("spare")},
        {QStringLiteral("whoami")},
        {QStringLiteral("pick")},
        {QStringLiteral("alerts")},
    };
    EXPECT_EQ(arguments(), expected);
}

// Error text comes from trimmed stderr when there is any, otherwise from trimmed stdout; a SIGKILL
// reports 128 + 9 with no text; alerts treats exit code 1 with no stderr as its normal output.
TEST_F(ClaudeAccountsClientTest, BadExitCodesThrowTheToolsOwnWords) {
    const struct {
        QString command;
        FakeHelperBehaviour behaviour;
        std::optional<ClaudeAccountsError> expected;
    } cases[] = {
        {QStringLiteral("whoami"),
         {.stdout = "ignored", .stderr = "\nno account is active\n", .exitCode = 2},
         ClaudeAccountsError(QStringLiteral("no account is active"), 2)},
        {QStringLiteral("whoami"),
         {.stdout = "only stdout\n", .exitCode = 1},
         ClaudeAccountsError(QStringLiteral("only stdout"), 1)},
        {QStringLiteral("whoami"), {.signal = SIGKILL}, ClaudeAccountsError(QString(), 128 + 9)},
        {QStringLiteral("alerts"), {.stdout = "a\nb", .exitCode = 1}, std::nullopt},
        {QStringLiteral("alerts"),
         {.stdout = "a", .stderr = "cannot read usage\n", .exitCode = 1},
         ClaudeAccountsError(QStringLiteral("cannot read usage"), 1)},
        {QStringLiteral("alerts"),
         {.stdout = "a", .exitCode = 2},
         ClaudeAccountsError(QStringLiteral("a"), 2)},
    };
    for (const auto& entry : cases) {
        tool.setBehaviour(entry.command, entry.behaviour);
        // Each case moves the clock past the 60 s spacing, so the paced alerts command never
        // sleeps.
        clock.advance(seconds(60));
        try {
            if (entry.command == QLatin1String("alerts"))
                EXPECT_EQ(test::run(client.alerts()),
                          (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            else
                test::run(client.whoami());
            // Reached only without a throw, which only the case with no expected error allows.
            EXPECT_FALSE(entry.expected) << "no error from " << entry.command.toStdString();
        } catch (const ClaudeAccountsError& error) {
            // Wrapping the caught error in an optional lets the comparison also fail for cases
            // that expected no error.
            EXPECT_EQ(std::optional<ClaudeAccountsError>(error), entry.expected)
                << error.what() << " " << error.exitCode();
        }
    }
}

TEST_F(ClaudeAccountsClientTest, AToolsWordsInAnErrorAreMaskedAndCapped) {
    const QByteArray words = "upload to https://store.example/k?X-Amz-Signature=f00dfeed failed "
                             "with cses_secret\n" +
                             QByteArray(100000, 'x');
    // The tool's words carry a signed link, a secret-like word and 100000 filler bytes.
    tool.setBehaviour(QStringLiteral("whoami"), {.stdout = words, .exitCode = 1});
    try {
        test::run(client.whoami());
        ADD_FAILURE() << "no error";
    } catch (const ClaudeAccountsError& error) {
        // The signed link and the secret-like word both read [redacted], and the text is cut so
        // the sentence stays within 2100 characters and ends "… (truncated)".
        const QString sentence = error.sentence();
        EXPECT_TRUE(sentence.startsWith("upload to [redacted] failed with [redacted]\nxxx"))
            << sentence.left(80).toStdString();
        EXPECT_TRUE(sentence.endsWith("… (truncated)"));
        EXPECT_LE(sentence.size(), 2100);
        EXPECT_EQ(error.exitCode(), 1);
    }
}

// A name starting with '-' is refused before the tool runs, so it can never be read as an option.
TEST_F(ClaudeAccountsClientTest, UseRefusesANameThatLooksLikeAnOption) {
    EXPECT_THROW(test::run(client.use(QStringLiteral("--help"))), PenlowError);
    EXPECT_THROW(test::run(client.use(QStringLiteral("-x"))), PenlowError);
    EXPECT_TRUE(tool.calls().empty());
}

TEST_F(ClaudeAccountsClientTest, AToolThatCannotStartFailsWithTheRunnersError) {
    // The client picks up the new runner through its lambda; the tool's path does not exist, so it
    // cannot start.
    runner = makeHelperRunner(tool.path() + QStringLiteral(".missing"), {}, clock);
    EXPECT_THROW(test::run(client.status()), PenlowError);
    EXPECT_THROW(test::run(client.whoami()), PenlowError);
}

// Two status calls at once: the first runs, and the second sleeps out the full 60 s.
TEST_F(ClaudeAccountsClientTest, UsageCommandsRunOneAtATimeAnIntervalApart) {
    std::optional<QList<ClaudeAccount>> first, second;
    std::exception_ptr firstError, secondError;
    auto a = keep(client.status(), &first, &firstError);
    auto b = keep(client.status(), &second, &secondError);
    ASSERT_TRUE(test::spinUntil([&] { return first.has_value(); }));
    EXPECT_EQ(tool.calls().size(), 1u);
    ASSERT_TRUE(test::spinUntil([&] { return clock.sleeperCount() == 1; }));
    EXPECT_EQ(clock.pendingSleeps(), std::vector<Duration>{seconds(60)});

    // At 59 s the second call still has not run the tool.
    clock.advance(seconds(59));
    EXPECT_FALSE(
        test::spinUntil([&] { return second.has_value(); }, std::chrono::milliseconds(50)));
    EXPECT_EQ(tool.calls().size(), 1u);
    clock.advance(seconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return second.has_value(); }));
    EXPECT_EQ(tool.calls().size(), 2u);
    EXPECT_FALSE(firstError || secondError);
}

// A failed run still counts as the last run: after 10 s the next status waits the remaining 50 s.
TEST_F(ClaudeAccountsClientTest, AFailedRunStillSpacesTheNextOne) {
    tool.setBehaviour(QStringLiteral("status"), {.stderr = "offline", .exitCode = 3});
    EXPECT_THROW(test::run(client.status()), ClaudeAccountsError);
    clock.advance(seconds(10));
    tool.setBehaviour(QStringLiteral("status"), {});

    std::optional<QList<ClaudeAccount>> accounts;
    std::exception_ptr error;
    auto call = keep(client.status(), &accounts, &error);
    EXPECT_EQ(clock.pendingSleeps(), std::vector<Duration>{seconds(50)});
    clock.advance(seconds(50));
    ASSERT_TRUE(test::spinUntil([&] { return accounts.has_value(); }));
    EXPECT_EQ(tool.calls().size(), 2u);
}

TEST_F(ClaudeAccountsClientTest, UseAndWhoamiBypassTheRunningUsageCommand) {
    const QString gate = tool.path() + QStringLiteral(".gate");
    // status blocks inside the fake tool until the gate file exists.
    tool.setBehaviour(QStringLiteral("status"), {.waitFor = gate});
    tool.setBehaviour(QStringLiteral("use"), {.stdout = "ok"});
    std::optional<QList<ClaudeAccount>> accounts;
    std::exception_ptr error;
    auto call = keep(client.status(), &accounts, &error);
    ASSERT_TRUE(test::spinUntil([&] { return tool.calls().size() == 1; }));

    EXPECT_EQ(test::run(client.use(QStringLiteral("spare"))), QStringLiteral("ok"));
    test::run(client.whoami());
    EXPECT_FALSE(accounts);

    // Creating the gate file lets the blocked status run exit.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return accounts.has_value(); }));
    // use and whoami left the pacing alone: the next usage command waits the whole interval.
    std::optional<QString> picked;
    auto next = keep(client.pick(), &picked, &error);
    EXPECT_EQ(clock.pendingSleeps(), std::vector<Duration>{seconds(60)});
    clock.advance(seconds(60));
    ASSERT_TRUE(test::spinUntil([&] { return picked.has_value(); }));
}

// The first status sets the pacing, so pick has to sleep before running the tool.
TEST_F(ClaudeAccountsClientTest, ACancelledWaitDoesNotRunTheTool) {
    test::run(client.status());
    CancellationSource cancel;
    std::optional<QString> picked;
    std::exception_ptr error;
    auto call = keep(client.pick(cancel.token()), &picked, &error);
    // Cancelling during the sleep ends pick with CancellationError before the tool is called a
    // second time.
    cancel.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return error != nullptr; }));
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_EQ(tool.calls().size(), 1u);
}

} // namespace
