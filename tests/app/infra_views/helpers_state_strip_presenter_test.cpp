/*
 * Tests the strip that reflects the helpers' install state as a row kind and a message: none when
 * idle or ready, installing while an install runs, python when Python is missing, and error with
 * the installer's own text. A fake python's behaviour decides each outcome, and a gate holds it
 * mid-install. The last cases check how the Python install command is picked from the package
 * managers present.
 */
#include "app/infra/helpers_state_strip_presenter.h"

#include "helpers/helper_python.h"
#include "infra_views_fixture.h"

using namespace penlow;
using Row = penlow::HelpersStateStripPresenter::Row;

namespace {

using HelpersStateStripTest = test::InfraViewsTest;

TEST_F(HelpersStateStripTest, InstallingThenNothingOnceReady) {
    HelpersStateStripPresenter strip(helpers);
    EXPECT_EQ(strip.row(), Row::none);
    const QString gate = root.path() + QStringLiteral("/gate");
    // The fake python waits for the gate, so the install stays in progress while the strip is
    // checked.
    python.setBehaviour({.waitFor = gate});
    auto install = helpers.installIfNeeded();
    EXPECT_EQ(strip.row(), Row::installing);
    EXPECT_EQ(strip.message(), QStringLiteral("Installing helpers…"));
    release(gate);
    test::run(std::move(install));
    EXPECT_EQ(strip.row(), Row::none);
    EXPECT_EQ(strip.message(), QString());
}

TEST_F(HelpersStateStripTest, PythonRowSaysHowToInstallItAndRetryChecksPythonAgain) {
    HelpersStateStripPresenter strip(helpers, QStringLiteral("sudo dnf install python3"));
    int changes = 0;
    QObject::connect(&strip, &HelpersStateStripPresenter::changed, [&] { ++changes; });
    // A python that exits with 1 is reported as missing Python.
    python.setBehaviour({.exitCode = 1});
    test::run(helpers.installIfNeeded());
    EXPECT_EQ(strip.row(), Row::python);
    EXPECT_EQ(strip.message(),
              QStringLiteral("Python 3 is missing — install python3 with your package manager."));
    EXPECT_EQ(strip.pythonCommand(), QStringLiteral("sudo dnf install python3"));
    EXPECT_EQ(strip.copyLabel(), QStringLiteral("Copy"));

    // The member installed it; "Retry" installs again and finds it.
    python.setBehaviour({});
    const auto pythonRuns = python.calls().size();
    // The second retry comes while the first is still busy; only one python run follows, as
    // checked below.
    strip.retry();
    strip.retry();
    ASSERT_TRUE(test::spinUntil([&] { return !helpers.busy(); }));
    EXPECT_EQ(strip.row(), Row::none);
    EXPECT_EQ(python.calls().size(), pythonRuns + 1);
    EXPECT_GT(changes, 0);
}

// Nothing on this computer can install Python for the member: the command
// is the one of the package manager the system has.
TEST(HelperPythonCommand, FollowsThePackageManagerFound) {
    // apt-get wins when found beside dnf, and it is also the fallback when nothing is found.
    const std::vector<std::pair<QStringList, QString>> cases{
        {{QStringLiteral("apt-get")}, QStringLiteral("sudo apt install python3")},
        {{QStringLiteral("dnf")}, QStringLiteral("sudo dnf install python3")},
        {{QStringLiteral("zypper")}, QStringLiteral("sudo zypper install python3")},
        {{QStringLiteral("pacman")}, QStringLiteral("sudo pacman -S python")},
        {{QStringLiteral("apk")}, QStringLiteral("sudo apk add python3")},
        {{QStringLiteral("dnf"), QStringLiteral("apt-get")},
         QStringLiteral("sudo apt install python3")},
        {{}, QStringLiteral("sudo apt install python3")},
    };
    for (const auto& [programs, command] : cases)
        EXPECT_EQ(HelperPython::installCommand(
                      [&](const QString& program) { return programs.contains(program); }),
                  command)
            << programs.join(u' ').toStdString();
}

TEST_F(HelpersStateStripTest, AFailedInstallShowsItsOwnText) {
    // Without its VERSION file the bundle fails to install.
    QFile::remove(bundle + QStringLiteral("/VERSION"));
    test::run(helpers.installIfNeeded());
    // Built after the failure, the strip still shows the error, so it reads the current state at
    // construction.
    HelpersStateStripPresenter strip(helpers);
    ASSERT_EQ(strip.row(), Row::error);
    EXPECT_EQ(strip.message(), helpers.error());
}

} // namespace
