/*
 * Launches the built program on a private display and bus with a fake onboarding helper, finds its
 * windows by title through xdotool, and checks that a "Set up…" button appears in the main window
 * and, when clicked, opens a window titled "Set up conductor". A reference picture of the button
 * is first rendered in this process from a QML snippet. That picture is then searched for, pixel
 * by pixel, in a grab of the program's window, which gives the place to click. The fixture owns
 * the child process, stopping or killing it at teardown, and fails on any QML warning from the
 * reference rendering.
 */
#include "core/infra/infra_fixture.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/program_environment.h"
#include "view_harness.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace penlow::test {
namespace {

// The conductor row's button as the views draw it, on the window's colour.
constexpr const char* setUpButton = R"(
import QtQuick
import Corvane
Window {
    color: Style.background
    width: button.implicitWidth + 8; height: button.implicitHeight + 8
    SmallButton { id: button; x: 4; y: 4; text: qsTr("Set up…") }
}
)";

/// The ids of the visible windows named exactly `name`.
QStringList windowsNamed(const QString& name) {
    // The name is anchored with ^ and $ so only a whole title matches, not one that merely
    // contains it; xdotool prints one window id per line, and no match gives an empty list.
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), u'^' + name + u'$'});
    search.waitForFinished();
    return QString::fromLocal8Bit(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

/// Where `part` shows in `image`, colour by colour within a small tolerance.
std::optional<QPoint> locate(const QImage& image, const QImage& part) {
    // Both images are turned into RGB32 so each scanline can be read as QRgb words and both share
    // one layout.
    const QImage haystack = image.convertToFormat(QImage::Format_RGB32);
    const QImage needle = part.convertToFormat(QImage::Format_RGB32);
    // Each of red, green and blue may differ by up to 6 of 255; alpha is never compared.
    const auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
               std::abs(qBlue(a) - qBlue(b)) <= 6;
    };
    // Every top-left position where the needle fits wholly is tried, rows first, so the topmost
    // and then leftmost match wins; a needle larger than the image leaves no position and gives
    // nullopt.
    for (int y = 0; y + needle.height() <= haystack.height(); ++y)
        for (int x = 0; x + needle.width() <= haystack.width(); ++x) {
            bool same = true;
            // The `same` flag in both loop conditions stops comparing at the first pixel that
            // differs.
            for (int dy = 0; same && dy < needle.height(); ++dy) {
                const auto* row = reinterpret_cast<const QRgb*>(haystack.constScanLine(y + dy));
                const auto* want = reinterpret_cast<const QRgb*>(needle.constScanLine(dy));
                for (int dx = 0; same && dx < needle.width(); ++dx)
                    same = close(row[x + dx], want[dx]);
            }
            if (same)
                return QPoint(x, y);
        }
    return std::nullopt;
}

class NoTrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the private display and bus the test is skipped, not failed.
        if (!hasDisplayAndBus())
            GTEST_SKIP() << "needs the private display and bus of scripts/test";
        // The program gets a temporary home, the fake helper's path in CCO_BIN, a file named
        // "none" in that home for the other two tools, and Qt Quick's software renderer.
        environment = environmentWithHome(QDir(home.path()));
        environment.insert(QStringLiteral("CCO_BIN"), onboard.path());
        environment.insert(QStringLiteral("AI_SUBS_BIN"), home.filePath(QStringLiteral("none")));
        environment.insert(QStringLiteral("CLAUDE_ACCOUNTS_BIN"),
                           home.filePath(QStringLiteral("none")));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }

    void TearDown() override {
        // The program gets up to 10 s to end on terminate before it is killed; the last wait
        // collects it after a kill.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
            program.waitForFinished();
        }
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
    }

    /// What the window shows now.
    static QImage grab(const QString& window) {
        // xdotool prints decimal ids; toULongLong turns one into the native window id that
        // grabWindow on the primary screen takes.
        return QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
    }
    static void run(const QString& tool, const QStringList& arguments) {
        QProcess process;
        process.start(tool, arguments);
        ASSERT_TRUE(process.waitForFinished());
        // On failure the arguments are printed, naming which xdotool command went wrong.
        ASSERT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString();
    }

    QTemporaryDir home;
    // Its path goes into CCO_BIN; the test scripts its answers and counts its runs.
    FakeHelper onboard{QStringLiteral("corvane-conductor-onboard")};
    QProcessEnvironment environment;
    QProcess program;
    ViewHarness harness;
};

TEST_F(NoTrayWindowTest, TheWindowShowsTheSectionAndSetUpOpensTheSetupWindow) {
    // A loaded supervisor and no conductor for the organisation yet.
    nlohmann::json reading = infraReading();
    // An empty "orgs" list in the supervisor's reading is what leaves the organisation with no
    // conductor.
    reading["orgs"] = nlohmann::json::array();
    onboard.setBehaviour(QStringLiteral("status --json"), {.stdout = bytes(reading)});

    // qobject_cast gives null when the snippet fails or its root is not a window; the assertion
    // then prints the QML warnings.
    std::unique_ptr<QQuickWindow> drawn(qobject_cast<QQuickWindow*>(harness.loadText(setUpButton)));
    ASSERT_TRUE(drawn) << harness.warnings().join('\n').toStdString();
    drawn->show();
    // Its inside only: the corners blend with what is behind them.
    const QImage button = ViewHarness::grab(*drawn);
    // Six pixels go from each side: the 4 px margin and 2 px of the button's edge. A 100×40 grab,
    // for example, becomes the 88×28 area starting at (6, 6).
    const QImage look = button.copy(button.rect().adjusted(6, 6, -6, -6));
    drawn.reset();

    program.setProcessEnvironment(environment);
    // The program's output goes straight to the test's own stdout and stderr.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(PENLOW_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QStringList shown;
    // Exactly one visible "Corvane" window must appear; `shown` keeps its id.
    ASSERT_TRUE(spinUntil(
        [&] {
            shown = windowsNamed(QStringLiteral("Corvane"));
            return shown.size() == 1;
        },
        std::chrono::seconds(20)));
    // Shown, the window asked for a reading; the button turns pressable once
    // it is in.
    ASSERT_TRUE(spinUntil(
        [&] {
            // At least one "status --json" run of the fake helper shows that the window has asked
            // for its reading.
            return runsWith(onboard, {QStringLiteral("status"), QStringLiteral("--json")}) > 0;
        },
        std::chrono::seconds(20)));
    // The pointer is moved to the screen's corner so it is not over the window while the button is
    // grabbed.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
    std::optional<QPoint> at;
    QImage window;
    // This wait is not asserted, so the last grab is saved even when the button never appears; the
    // assertion after it reports the failure.
    spinUntil(
        [&] {
            window = grab(shown[0]);
            at = locate(window, look);
            return at.has_value();
        },
        std::chrono::seconds(20));
    ViewHarness::saveShot(QStringLiteral("program-no-tray-window"), window);
    ASSERT_TRUE(at) << "no \"Set up…\" in the window";

    // A click in its middle, as the member gives it.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), shown[0],
         QString::number(at->x() + look.width() / 2), QString::number(at->y() + look.height() / 2),
         QStringLiteral("click"), QStringLiteral("1")});
    QStringList setup;
    ASSERT_TRUE(spinUntil(
        [&] {
            setup = windowsNamed(QStringLiteral("Set up conductor"));
            return setup.size() == 1;
        },
        std::chrono::seconds(20)));
    // It settles on its content before it is kept.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ViewHarness::saveShot(QStringLiteral("program-set-up-conductor"), grab(setup[0]));
    // Opening the set-up window leaves exactly one main window.
    EXPECT_EQ(windowsNamed(QStringLiteral("Corvane")).size(), 1);
}

} // namespace
} // namespace penlow::test
