// The built program quitting in the middle of a conductor setup: the setup's
// helper and its credential folder must not outlive it, whichever way it
// ends, and however many signals come while it ends.
#include "accessibility_bus.h"
#include "core/infra/infra_fixture.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/program_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace penlow::test {
namespace {

enum class QuitBy { quitButton, sigterm, signalsWhileEnding };

std::string nameOf(QuitBy way) {
    switch (way) {
    case QuitBy::quitButton:
        return "QuitButton";
    case QuitBy::sigterm:
        return "SIGTERM";
    case QuitBy::signalsWhileEnding:
        return "SignalsWhileEnding";
    }
    return {};
}

void PrintTo(QuitBy way, std::ostream* out) {
    *out << nameOf(way);
}

const AccessibleNode* shownButton(const AccessibleNode& tree, const QString& name) {
    const AccessibleNode* found = nullptr;
    // The innermost one: a composite button's own button does the press.
    for (const AccessibleNode* node : tree.all())
        if (node->showing && node->role == QLatin1String("push button") && node->name == name)
            found = node;
    return found;
}

// A click at the middle of `box`, as the member's pointer does.
void click(const QRect& box) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(box.center().x()),
                   QString::number(box.center().y()), QStringLiteral("click"),
                   QStringLiteral("1")});
    xdotool.waitForFinished();
}

class SetupQuitTest : public ::testing::TestWithParam<QuitBy> {
protected:
    void SetUp() override {
        if (!hasDisplayAndBus())
            GTEST_SKIP() << "needs the private display and bus of scripts/test";
        ASSERT_TRUE(accessibility.isUp()) << "the accessibility bus did not start";
        environment = environmentWithHome(QDir(home.path()));
        runtime = addPrivateRuntime(environment, QDir(home.path()));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // A supervisor that is loaded and no conductor yet: the setup can
        // run, and its helper then waits for good.
        onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(infraReading())});
        // Ignoring SIGTERM, the helper keeps the ending program waiting for
        // the grace period, long enough to be sent more signals.
        onboard.setBehaviour(
            QStringLiteral("setup"),
            {.hang = true, .ignoreTerm = GetParam() == QuitBy::signalsWhileEnding});
        environment.insert(QStringLiteral("CCO_BIN"), onboard.path());
    }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        // A failed test leaves nothing running: the helper leads its group.
        if (const auto started = setupRun();
            started && started->processGroup > 1 && !processEnded(started->pid))
            ::kill(-pid_t(started->processGroup), SIGKILL);
    }

    /// The program's accessible tree once `ready` holds for it, pressing the
    /// button named `press` (when shown) on each look until then.
    std::optional<AccessibleNode>
    pressUntil(const QString& press, const std::function<bool()>& ready, bool pointer = false) {
        std::optional<AccessibleNode> tree;
        spinUntil(
            [&] {
                if (ready())
                    return true;
                tree = accessibility.application(program.processId());
                if (tree)
                    if (const AccessibleNode* button = shownButton(*tree, press)) {
                        if (const auto box = accessibility.screenBox(*button); box && pointer)
                            click(*box);
                        else
                            accessibility.press(*button);
                    }
                return false;
            },
            std::chrono::seconds(30));
        return tree;
    }

    std::optional<FakeHelperCall> setupRun() const {
        for (const auto& call : onboard.calls())
            if (call.arguments.value(0) == QStringLiteral("setup"))
                return call;
        return std::nullopt;
    }
    QStringList runFolders() const {
        return QDir(runtime + QStringLiteral("/corvane-penlow/conductor"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static bool windowShown(const QString& title) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), u'^' + title + u'$'});
        search.waitForFinished();
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    AccessibilityBus accessibility;
    QTemporaryDir home;
    QString runtime;
    QProcessEnvironment environment;
    FakeHelper onboard{home.path(), QStringLiteral("corvane-conductor-onboard")};
    QProcess program;
};

TEST_P(SetupQuitTest, QuittingDuringASetupEndsItsHelperAndRemovesItsCredentials) {
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(PENLOW_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    // No tray here: the window holds the popover's content, "Set up…" among
    // it, which opens the setup window; "Set up" is pressable once the
    // reading has come.
    pressUntil(QStringLiteral("Set up…"),
               [] { return windowShown(QStringLiteral("Set up conductor")); });
    ASSERT_TRUE(windowShown(QStringLiteral("Set up conductor")));
    pressUntil(
        QStringLiteral("Set up"), [&] { return setupRun().has_value(); }, true);
    const auto started = setupRun();
    ASSERT_TRUE(started) << "the setup did not start";
    ASSERT_TRUE(started->grandchild);
    ASSERT_EQ(runFolders().size(), 1) << runFolders().join(u' ').toStdString();

    if (GetParam() == QuitBy::quitButton) {
        // The toolbar's "Quit", in the window the setup window may cover.
        QProcess raise;
        raise.start(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Corvane$"),
                     QStringLiteral("windowraise")});
        raise.waitForFinished();
        pressUntil(
            QStringLiteral("Quit"), [&] { return program.state() == QProcess::NotRunning; }, true);
    } else {
        program.terminate();
    }
    if (GetParam() == QuitBy::signalsWhileEnding) {
        // Its teardown has asked the helper to end and waits for it: more
        // signals come meanwhile.
        ASSERT_TRUE(spinUntil([&] { return onboard.ignoredTerms().contains(started->pid); },
                              std::chrono::seconds(30)));
        ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
        ASSERT_EQ(::kill(pid_t(program.processId()), SIGINT), 0);
    }
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    EXPECT_TRUE(runFolders().isEmpty()) << runFolders().join(u' ').toStdString();
    EXPECT_TRUE(processEnded(started->pid));
    EXPECT_TRUE(spinUntil([&] { return processEnded(*started->grandchild); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, SetupQuitTest,
                         ::testing::Values(QuitBy::quitButton, QuitBy::sigterm,
                                           QuitBy::signalsWhileEnding),
                         [](const auto& info) { return nameOf(info.param); });

} // namespace
} // namespace penlow::test
