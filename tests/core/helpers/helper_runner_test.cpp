/*
 * Exercises runHelperProcess and makeHelperRunner against a FakeHelper executable that records
 * each call it receives (arguments, stdin, environment, session, process group, descriptors) and
 * plays back a scripted behaviour. The fixture gives every run the same HOME-based environment,
 * passed through HelperInstaller::environment, and a ManualClock, so time-outs fire only when a
 * test advances it. Tests that need only the result use test::run to drive the coroutine to the
 * end. Tests that watch a run while it is still pending hold it with keep, which stores either the
 * output or the exception, and poll with test::spinUntil. Together they pin down stream capture,
 * decoding, signal mapping, time-out and group shutdown, line streaming to a sink, and overlapping
 * calls.
 */
#include "helpers/helper_installer.h"
#include "helpers/helper_run_group.h"
#include "helpers/helper_runner.h"

#include "base/error.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace penlow;
using penlow::test::FakeHelper;
using penlow::test::FakeHelperBehaviour;
using penlow::test::keep;

namespace {

class HelperRunnerTest : public ::testing::Test {
protected:
    // Builds a sparse base environment: PATH points to a folder that does not exist, so the PATH
    // test can show that HelperInstaller::environment replaces it. PENLOW_MARKER checks that
    // unrelated variables pass through untouched.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("PATH"), QStringLiteral("/nowhere"));
        env.insert(QStringLiteral("PENLOW_MARKER"), QStringLiteral("kept as it is"));
        return HelperInstaller::environment(env);
    }
    // Runs the fake tool to the end with the fixture's environment and clock, leaving the
    // time-out, sink and group parameters at their defaults.
    HelperOutput run(QStringList arguments) {
        return test::run(runHelperProcess(tool.path(), arguments, environment(), clock));
    }

    // Its path becomes HOME, so the helper PATH ends with its bin folder; it is deleted when the
    // fixture is destroyed.
    QTemporaryDir home;
    FakeHelper tool;
    // Shared by every run in a test, so advancing it moves the deadlines of all runs started with
    // it.
    test::ManualClock clock;
};

TEST_F(HelperRunnerTest, ReturnsBothStreamsAndTheExitCode) {
    // Exit code 3 with text on both streams shows that a non-zero code is returned as data and not
    // thrown.
    tool.setBehaviour({.stdout = "out\n", .stderr = "err\n", .exitCode = 3});
    EXPECT_EQ(run({QStringLiteral("--tsv"), QStringLiteral("status")}),
              (HelperOutput{QStringLiteral("out\n"), QStringLiteral("err\n"), 3}));

    // An empty behaviour must give a value equal to a default HelperOutput, with empty streams and
    // the default exit code.
    tool.setBehaviour({});
    EXPECT_EQ(run({}), HelperOutput{});
}

TEST_F(HelperRunnerTest, PassesArgumentsNullStdinAndTheHelperEnvironment) {
    // A space, an empty string and a non-ASCII character check that each argument reaches the tool
    // as its own argv entry, unsplit and unchanged.
    const QStringList arguments{QStringLiteral("use"), QStringLiteral("two words"),
                                QStringLiteral(""), QStringLiteral("--x=ü")};
    run(arguments);
    const auto calls = tool.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, arguments);
    // stdin is /dev/null and already at end, so a tool that reads input gets EOF at once instead
    // of blocking.
    EXPECT_EQ(calls[0].stdinTarget, QStringLiteral("/dev/null"));
    EXPECT_TRUE(calls[0].stdinAtEOF);
    // The helper PATH is the installer directory first, then the system folders, then HOME/bin;
    // the /nowhere from the fixture is gone.
    EXPECT_EQ(calls[0].environment.value(QStringLiteral("PATH")),
              HelperInstaller::directory(HelperInstaller::homeDirectory()) +
                  QStringLiteral(":/usr/bin:/bin:/usr/local/bin:") + home.path() +
                  QStringLiteral("/bin"));
    EXPECT_EQ(calls[0].environment.value(QStringLiteral("PENLOW_MARKER")),
              QStringLiteral("kept as it is"));
    // Its own session, so a time-out can reach the whole group.
    EXPECT_EQ(calls[0].session, calls[0].pid);
    EXPECT_EQ(calls[0].processGroup, calls[0].pid);
}

TEST_F(HelperRunnerTest, DrainsHugeStderrWrittenBeforeAnyStdout) {
    // 100 KiB is more than the usual 64 KiB Linux pipe buffer. If the runner read stdout to the
    // end before touching stderr, the tool would block writing stderr and never exit. Passing
    // therefore shows that both streams are read concurrently.
    const QByteArray noise(100 * 1024, 'e');
    tool.setBehaviour({.stdout = "done", .stderr = noise});
    const HelperOutput output = run({});
    EXPECT_EQ(output.stdout, QStringLiteral("done"));
    EXPECT_EQ(output.stderr.size(), noise.size());
    EXPECT_EQ(output.exitCode, 0);
}

TEST_F(HelperRunnerTest, ReplacesInvalidUtf8) {
    // 0xff and 0xfe each become one U+FFFD, and a lone lead byte 0xc3 at the end of stderr also
    // becomes U+FFFD instead of being dropped.
    tool.setBehaviour({.stdout = "ok \xff\xfe end", .stderr = "\xc3"});
    const HelperOutput output = run({});
    EXPECT_EQ(output.stdout, QStringLiteral("ok \uFFFD\uFFFD end"));
    EXPECT_EQ(output.stderr, QStringLiteral("\uFFFD"));
}

TEST_F(HelperRunnerTest, ASignalIsNeverASuccess) {
    // A run ended by a signal reports 128 plus the signal number, the shell convention; for
    // example SIGKILL (9) gives 137. The code is therefore never 0, and output written before the
    // signal is kept.
    for (int signal : {SIGKILL, SIGTERM, SIGSEGV}) {
        tool.setBehaviour({.stdout = "partial", .signal = signal});
        const HelperOutput output = run({});
        EXPECT_EQ(output.exitCode, 128 + signal) << signal;
        EXPECT_EQ(output.stdout, QStringLiteral("partial"));
    }
}

TEST_F(HelperRunnerTest, AToolThatCannotStartThrows) {
    // Removing the execute bit makes the existing tool unrunnable. Together with a path that does
    // not exist, this covers both ways a start can fail, and each must throw a PenlowError whose
    // message names the program.
    QFile::setPermissions(tool.path(), QFile::ReadOwner | QFile::WriteOwner);
    for (const QString& program : {home.path() + QStringLiteral("/missing"), tool.path()}) {
        try {
            test::run(runHelperProcess(program, {}, environment(), clock));
            ADD_FAILURE() << "started " << program.toStdString();
        } catch (const PenlowError& error) {
            EXPECT_TRUE(error.message().contains(program)) << error.what();
        }
    }
    // No recorded call means the permission-stripped tool never began executing.
    EXPECT_TRUE(tool.calls().empty());
}

TEST_F(HelperRunnerTest, AHangIsStoppedWithItsWholeGroupAtTheTimeout) {
    // A tool that ignores SIGTERM lasts until SIGKILL, the grace period later.
    for (const bool ignoreTerm : {false, true}) {
        SCOPED_TRACE(ignoreTerm);
        FakeHelper hanging;
        hanging.setBehaviour({.hang = true, .ignoreTerm = ignoreTerm});
        std::optional<HelperOutput> output;
        std::exception_ptr error;
        // keep holds the coroutine and stores its result or exception, so the test can move the
        // clock while the run is pending.
        auto call =
            keep(runHelperProcess(hanging.path(), {}, environment(), clock), &output, &error);
        // Waits until the fake has recorded its call, which includes the pid of a grandchild it
        // spawned, so the test can later check that the whole group ended.
        ASSERT_TRUE(test::spinUntil([&] { return !hanging.calls().empty(); }));
        const auto grandchild = hanging.calls()[0].grandchild;
        ASSERT_TRUE(grandchild.has_value());

        // One second short of helperTimeout nothing may finish: the deadline follows the manual
        // clock, not wall time.
        clock.advance(helperTimeout - std::chrono::seconds(1));
        EXPECT_FALSE(
            test::spinUntil([&] { return error || output; }, std::chrono::milliseconds(50)));

        clock.advance(std::chrono::seconds(1));
        // When SIGTERM is ignored, reaching the time-out only sends SIGTERM. The run stays pending
        // and the tool alive until helperStopGrace more has passed on the clock.
        if (ignoreTerm) {
            EXPECT_FALSE(
                test::spinUntil([&] { return error || output; }, std::chrono::milliseconds(100)));
            EXPECT_FALSE(test::processEnded(hanging.calls()[0].pid));
            clock.advance(helperStopGrace);
        }
        ASSERT_TRUE(test::spinUntil([&] { return error || output; }));
        // A time-out yields no output, only the exception.
        EXPECT_FALSE(output);
        try {
            std::rethrow_exception(error);
        } catch (const PenlowError& failure) {
            // The message names the tool by its file name and states 120 seconds, so this passes
            // only while helperTimeout is 120 s.
            EXPECT_EQ(failure.message(),
                      QStringLiteral("The helper tool fake-tool did not finish within 120 seconds "
                                     "and was stopped — try again, and update the helpers if it "
                                     "keeps happening."));
        }
        // The grandchild ending shows the stop reached the tool's whole process group, not just
        // the tool.
        EXPECT_TRUE(test::spinUntil([&] { return test::processEnded(*grandchild); }));
        EXPECT_TRUE(test::processEnded(hanging.calls()[0].pid));
    }
}

// The caller's hold on a run ends it from outside, at once and whole,
// without the run being resumed: what a quitting program needs.
TEST_F(HelperRunnerTest, TheRunsGroupEndsTheToolFromOutside) {
    struct Case {
        const char* what;
        bool ignoreTerm;
    };
    for (const Case c : {Case{"ends on SIGTERM", false}, Case{"ignores SIGTERM", true}}) {
        SCOPED_TRACE(c.what);
        FakeHelper hanging;
        hanging.setBehaviour({.hang = true, .ignoreTerm = c.ignoreTerm});
        // The caller owns the group through a shared_ptr, and it reports not running until a run
        // has joined it.
        const auto group = std::make_shared<HelperRunGroup>();
        EXPECT_FALSE(group->isRunning());
        std::optional<HelperOutput> output;
        std::exception_ptr error;
        auto call = keep(
            runHelperProcess(hanging.path(), {}, environment(), clock, helperTimeout, {}, group),
            &output, &error);
        ASSERT_TRUE(test::spinUntil([&] { return !hanging.calls().empty(); }));
        const auto started = hanging.calls()[0];
        ASSERT_TRUE(started.grandchild.has_value());
        EXPECT_TRUE(group->isRunning());

        // No clock advance happens here, so end itself must escalate to SIGKILL within its 200 ms
        // bound: on return the tool is already gone, even when it ignores SIGTERM.
        group->end(std::chrono::milliseconds(200));
        EXPECT_FALSE(group->isRunning());
        EXPECT_TRUE(test::processEnded(started.pid));
        EXPECT_TRUE(test::spinUntil([&] { return test::processEnded(*started.grandchild); }));

        // Should the run be resumed after all, it ends as a stopped tool.
        ASSERT_TRUE(test::spinUntil([&] { return error || output; }));
        ASSERT_TRUE(output);
        // The exit code shows which signal ended the tool: 128+15 = 143 when SIGTERM was enough,
        // 128+9 = 137 when it was ignored.
        EXPECT_EQ(output->exitCode, 128 + (c.ignoreTerm ? SIGKILL : SIGTERM));
        group->end(std::chrono::milliseconds(200)); // nothing left to end
    }
}

TEST_F(HelperRunnerTest, LinesReachTheSinkOneAtATimeAsTheyAreWritten) {
    // Each later chunk waits for a gate that only the sink opens, so a line
    // that were held back until more output came would stall the run.
    const QString afterFirst = home.path() + QStringLiteral("/after-first");
    const QString afterEmpty = home.path() + QStringLiteral("/after-empty");
    // The chunks split a CRLF, an empty line and the two bytes of é across writes. Only "\n" ends
    // a line, so "\r" stays in "second\r", the empty line is still delivered, and é is decoded
    // only once both bytes have arrived.
    tool.setBehaviour({.chunks = {{.data = "first\n"},
                                  {.data = "second\r\n\ncaf\xc3", .waitFor = afterFirst},
                                  {.data = "\xa9\nlast", .waitFor = afterEmpty}}});
    QStringList lines;
    // The sink opens each gate on the line that must come before it: "first" creates afterFirst
    // and the empty line creates afterEmpty.
    auto sink = [&](QString line) -> QCoro::Task<void> {
        lines << line;
        if (line == QStringLiteral("first"))
            QFile(afterFirst).open(QIODevice::WriteOnly);
        if (line.isEmpty())
            QFile(afterEmpty).open(QIODevice::WriteOnly);
        co_return;
    };
    const HelperOutput output =
        test::run(runHelperProcess(tool.path(), {}, environment(), clock, helperTimeout, sink));
    // "last" has no line end but is still delivered once the stream closes.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("first"), QStringLiteral("second\r"), QString(),
                                  QStringLiteral("café"), QStringLiteral("last")}));
    // The whole stdout is returned too, with its original line ends, alongside what the sink
    // received.
    EXPECT_EQ(output.stdout, QStringLiteral("first\nsecond\r\n\ncafé\nlast"));

    // No output, no line.
    tool.setBehaviour({.stderr = "only errors"});
    lines.clear();
    // A run that writes only to stderr must never call the sink.
    EXPECT_EQ(
        test::run(runHelperProcess(tool.path(), {}, environment(), clock, helperTimeout, sink))
            .stderr,
        QStringLiteral("only errors"));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(HelperRunnerTest, ASinkThatThrowsStopsTheToolAndRethrowsOnceItHasExited) {
    const QString never = home.path() + QStringLiteral("/never");
    // The tool ignores SIGTERM, and its second chunk waits on a gate that is never opened, so only
    // a kill can end it.
    tool.setBehaviour({.ignoreTerm = true,
                       .chunks = {{.data = "one\ntwo\n"}, {.data = "three\n", .waitFor = never}}});
    QStringList lines;
    auto sink = [&](QString line) -> QCoro::Task<void> {
        lines << line;
        // Throwing on the first line means "two", although it arrived in the same chunk, must
        // never reach the sink; co_return only makes the lambda a coroutine returning a
        // QCoro::Task.
        throw PenlowError(QStringLiteral("refused ") + line);
        co_return;
    };
    std::optional<HelperOutput> output;
    std::exception_ptr error;
    auto call = keep(runHelperProcess(tool.path(), {}, environment(), clock, helperTimeout, sink),
                     &output, &error);
    ASSERT_TRUE(test::spinUntil([&] { return !lines.isEmpty(); }));
    // SIGTERM is ignored: the run waits for the tool to be gone.
    EXPECT_FALSE(test::spinUntil([&] { return error || output; }, std::chrono::milliseconds(100)));
    // Only after helperStopGrace does SIGKILL end the tool, and only then does the sink's
    // exception come out of the run.
    clock.advance(helperStopGrace);
    ASSERT_TRUE(test::spinUntil([&] { return error || output; }));
    EXPECT_FALSE(output);
    EXPECT_EQ(lines, QStringList{QStringLiteral("one")});
    try {
        std::rethrow_exception(error);
    } catch (const PenlowError& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("refused one"));
    }
    EXPECT_TRUE(test::processEnded(tool.calls()[0].pid));
}

// The shell prints "early" and exits at once, but its background subshell keeps both pipes open
// and writes half a second later. The run must read until the pipes close, not until the tool
// exits, so "late" appears in both streams and reaches the sink, while the exit code stays the
// shell's 0.
TEST_F(HelperRunnerTest, KeepsWhatABackgroundChildWritesAfterTheToolHasExited) {
    QStringList lines;
    auto sink = [&](QString line) -> QCoro::Task<void> {
        lines << line;
        co_return;
    };
    const HelperOutput output = test::run(runHelperProcess(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("(sleep .5; echo late; echo late >&2) & echo early")},
        environment(), clock, helperTimeout, sink));
    EXPECT_EQ(output, (HelperOutput{QStringLiteral("early\nlate\n"), QStringLiteral("late\n"), 0}));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
}

TEST_F(HelperRunnerTest, TheToolInheritsNoDescriptorOfTheApplication) {
    // A pipe made without close-on-exec would normally be inherited by a child. The fake lists the
    // descriptors it holds: 0, 1 and 2 must be there, and neither end of this pipe may be.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0); // deliberately without close-on-exec
    // The pipe stays open across the run, so its descriptors are live when the tool starts.
    run({});
    ::close(leaked[0]);
    ::close(leaked[1]);
    const QList<int> descriptors = tool.calls().at(0).descriptors;
    for (int fd : {0, 1, 2})
        EXPECT_TRUE(descriptors.contains(fd)) << fd;
    EXPECT_FALSE(descriptors.contains(leaked[0]));
    EXPECT_FALSE(descriptors.contains(leaked[1]));
}

TEST_F(HelperRunnerTest, CallsOfOneRunnerOverlap) {
    // The "slow" call is held on a gate file so it is still pending while "fast" goes through the
    // same runner. Fast finishing first shows that a runner does not serialise its calls.
    const QString gate = home.path() + QStringLiteral("/gate");
    tool.setBehaviour(QStringLiteral("slow"), {.stdout = "slow", .waitFor = gate});
    tool.setBehaviour(QStringLiteral("fast"), {.stdout = "fast"});
    // Binds program, environment and clock once; each call supplies only its arguments.
    HelperRunner runner = makeHelperRunner(tool.path(), environment(), clock);

    std::optional<HelperOutput> slow;
    std::exception_ptr error;
    auto slowCall = keep(runner({QStringLiteral("slow")}), &slow, &error);
    EXPECT_EQ(test::run(runner({QStringLiteral("fast")})).stdout, QStringLiteral("fast"));
    EXPECT_FALSE(slow);
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return slow.has_value(); }));
    EXPECT_EQ(slow->stdout, QStringLiteral("slow"));
}

} // namespace
