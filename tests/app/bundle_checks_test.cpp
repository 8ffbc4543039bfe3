/*
 * Checks three build-level behaviours against this build's configuration. The first is the version
 * text: a configured value or "dev", and a label with the brand word in front. The second is the
 * translocation check, which decides what a reveal opens. The third is whether an updater gets
 * built at all.
 */
#include "app/update/app_translocation.h"
#include "app/update/app_version.h"
#include "app/update/build_updater.h"

#include "app_fixture.h"
#include "core/server/qstring_printer.h"

#include "platform/notification_center.h"
#include "update/updater.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// Only an absent value, a non-string value or a string of nothing but spaces and tabs falls back
// to "dev". Any other string is kept exactly, so " 1.4.0 " keeps its padding and a lone "\n" is
// kept too.
TEST(AppVersionTest, TheConfiguredVersionOrDevAndTheLabelAfterTheBrandWord) {
    struct Case {
        const char* name;
        std::optional<QVariant> configured;
        QString shortVersion;
    };
    const std::vector<Case> cases{
        {"none", std::nullopt, QStringLiteral("dev")},
        {"empty", QVariant(QString()), QStringLiteral("dev")},
        {"spaces and tabs", QVariant(QStringLiteral(" \t  ")), QStringLiteral("dev")},
        {"a number", QVariant(1.4), QStringLiteral("dev")},
        {"plain", QVariant(QStringLiteral("1.4.0")), QStringLiteral("1.4.0")},
        {"padded", QVariant(QStringLiteral(" 1.4.0 ")), QStringLiteral(" 1.4.0 ")},
        {"a line break", QVariant(QStringLiteral("\n")), QStringLiteral("\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppVersion::shortVersion(c.configured), c.shortVersion);
        EXPECT_EQ(AppVersion::label(c.configured), QStringLiteral("Corvane ") + c.shortVersion);
    }
    // This build's own version is the project version CMake configured.
    EXPECT_EQ(AppVersion::label(), QStringLiteral("Corvane ") + AppVersion::shortVersion());
    // The no-argument forms read this build's configured version, so this line fails if the build
    // leaves the version unset.
    EXPECT_NE(AppVersion::shortVersion(), QStringLiteral("dev"));
}

// This build never reports itself translocated, so no path has an original URL. The reveal opens
// the Downloads folder, whose local path the test expects with a trailing slash.
TEST(AppTranslocationTest, NeverTranslocatedSoTheRevealOpensTheDownloadFolder) {
    EXPECT_FALSE(AppTranslocation::isTranslocated());
    EXPECT_FALSE(AppTranslocation::originalURL(QUrl::fromLocalFile(QStringLiteral("/usr/bin/x"))));
    test::RecordingWorkspace workspace;
    AppTranslocation::revealOriginal(workspace);
    ASSERT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(workspace.opened[0].toLocalFile(),
              QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
                  QStringLiteral("/"));
}

// A build for a distribution has no feed, so no updater runs in it.
TEST(BuildUpdaterTest, TheDefaultBuildHasNoFeedAndSoNoUpdater) {
    // No feed means makeBuildUpdater returns nothing for a null feed, and the same call with a
    // feed URL does return an updater.
    EXPECT_FALSE(configuredUpdateFeed());
    NotificationCenter center;
    test::RecordingWorkspace workspace;
    EXPECT_FALSE(makeBuildUpdater(std::nullopt, HTTPClient(), center, workspace,
                                  std::make_shared<SystemClock>()));
    EXPECT_TRUE(makeBuildUpdater(QUrl(QStringLiteral("https://corvane.example/feed.json")),
                                 HTTPClient(), center, workspace, std::make_shared<SystemClock>()));
}

} // namespace
