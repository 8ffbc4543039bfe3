#include "helpers_state_strip_presenter.h"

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
    python.setBehaviour({.waitFor = gate});
    auto install = helpers.installIfNeeded();
    EXPECT_EQ(strip.row(), Row::installing);
    EXPECT_EQ(strip.message(), QStringLiteral("Installing helpers…"));
    release(gate);
    test::run(std::move(install));
    EXPECT_EQ(strip.row(), Row::none);
    EXPECT_EQ(strip.message(), QString());
}

TEST_F(HelpersStateStripTest, PythonRowInstallTurnsIntoTheErrorRowWhoseRetryChecksPythonAgain) {
    HelpersStateStripPresenter strip(helpers);
    int changes = 0;
    QObject::connect(&strip, &HelpersStateStripPresenter::changed, [&] { ++changes; });
    python.setBehaviour({.exitCode = 1});
    test::run(helpers.installIfNeeded());
    EXPECT_EQ(strip.row(), Row::python);
    EXPECT_EQ(strip.message(), HelperPython::missing() + u'.');

    // Here "Install…" can only say how: the error row, although Python is
    // still missing.
    strip.installPython();
    ASSERT_TRUE(test::spinUntil([&] { return !helpers.busy(); }));
    ASSERT_TRUE(helpers.pythonMissing());
    EXPECT_EQ(strip.row(), Row::error);
    EXPECT_TRUE(strip.message().contains(QStringLiteral("package manager")));

    // The member installed it; "Retry" installs again and finds it.
    python.setBehaviour({});
    const auto pythonRuns = python.calls().size();
    strip.retry();
    strip.retry();
    ASSERT_TRUE(test::spinUntil([&] { return !helpers.busy(); }));
    EXPECT_EQ(strip.row(), Row::none);
    EXPECT_EQ(python.calls().size(), pythonRuns + 1);
    EXPECT_GT(changes, 0);
}

TEST_F(HelpersStateStripTest, AFailedInstallShowsItsOwnText) {
    QFile::remove(bundle + QStringLiteral("/VERSION"));
    test::run(helpers.installIfNeeded());
    HelpersStateStripPresenter strip(helpers);
    ASSERT_EQ(strip.row(), Row::error);
    EXPECT_EQ(strip.message(), helpers.error());
}

} // namespace
