/*
 * Checks the subscriptions view's pure rules. These cover the width and column count of the cards,
 * the bar tint thresholds, joining value and reset text, provider badges, and opening the roles
 * file through a Workspace. A last test checks which notification settings program a Workspace
 * finds on a search path it is given. The rules are called directly, with a scripted workspace
 * standing in for the desktop, so nothing is really opened.
 */
#include "app/subscriptions/subscription_view_rules.h"

#include "platform/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace penlow;
namespace rules = penlow::SubscriptionViewRules;

namespace {

// NaN stands for a width or percentage that cannot be measured, and each rule must map it to its
// fallback: zero width, one column, secondary tint.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Width is (outer − 56) × 0.62, floored at zero. 900 gives 844 × 0.62 = 523.28, 960 gives 560.48,
// 880 gives 510.88, and anything at or below 56, or NaN, gives 0. Two columns need at least
// 523.28, the width a 900 outer produces, so 899 stays at one.
TEST(SubscriptionViewRules, CardsColumnWidthAndColumns) {
    struct Case {
        double outer;
        double width;
        int columns;
    };
    for (const Case& c : std::vector<Case>{
             {899, (899 - 56) * 0.62, 1},
             {900, 523.28, 2},
             {960, 560.48, 2},
             {880, 510.88, 1},
             {56, 0, 1},
             {10, 0, 1},
             {-300, 0, 1},
             {nan, 0, 1},
         }) {
        const double width = rules::cardsColumnWidth(c.outer);
        EXPECT_NEAR(width, c.width, 1e-9) << c.outer;
        EXPECT_EQ(rules::cardColumns(width), c.columns) << c.outer;
    }
    // These direct calls pin the two-column threshold exactly, just below and at 523.28.
    EXPECT_EQ(rules::cardColumns(nan), 1);
    EXPECT_EQ(rules::cardColumns(523.279), 1);
    EXPECT_EQ(rules::cardColumns(523.28), 2);
}

// Below 70 is accent, 70 up to just under 90 is orange, and 90 or more is red, including values
// over 100. A missing or NaN percentage is secondary.
TEST(SubscriptionViewRules, BarTintByPercentage) {
    struct Case {
        std::optional<double> percent;
        AISubsTint tint;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, AISubsTint::secondary},
             {nan, AISubsTint::secondary},
             {0, AISubsTint::accent},
             {69.9, AISubsTint::accent},
             {70, AISubsTint::orange},
             {89.9, AISubsTint::orange},
             {90, AISubsTint::red},
             {140, AISubsTint::red},
         })
        EXPECT_EQ(rules::windowBarTint(c.percent), c.tint) << c.percent.value_or(-1);
}

// The parts are joined with " · " only when both are non-empty. One empty part yields the other
// alone, and two empty parts yield a null QString.
TEST(SubscriptionViewRules, ValueAndResetLeaveEmptyPartsOut) {
    EXPECT_EQ(rules::valueAndReset("40%", "resets in 3h"), QStringLiteral("40% · resets in 3h"));
    EXPECT_EQ(rules::valueAndReset("40%", ""), QStringLiteral("40%"));
    EXPECT_EQ(rules::valueAndReset("", "resets now"), QStringLiteral("resets now"));
    EXPECT_EQ(rules::valueAndReset("", ""), QString());
}

// unknown shares gray with grok but has its own letter and label.
TEST(SubscriptionViewRules, BadgeOfEveryProvider) {
    struct Case {
        AISubsProvider provider;
        const char* colour;
        const char* letter;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{
             {AISubsProvider::claude, "orange", "C", "Claude"},
             {AISubsProvider::codex, "teal", "X", "Codex"},
             {AISubsProvider::kimi, "indigo", "K", "Kimi"},
             {AISubsProvider::zai, "green", "G", "GLM"},
             {AISubsProvider::grok, "gray", "R", "Grok"},
             {AISubsProvider::openrouter, "purple", "O", "OpenRouter"},
             {AISubsProvider::unknown, "gray", "?", "Other"},
         }) {
        const auto badge = rules::badge(c.provider);
        EXPECT_EQ(badge.colour, QLatin1String(c.colour));
        EXPECT_EQ(badge.letter, QLatin1String(c.letter));
        EXPECT_EQ(badge.label, QLatin1String(c.label));
    }
}

// A desktop that records what it was asked to open and answers as told.
class ScriptedWorkspace final : public Workspace {
public:
    // Each URL is recorded even when answer is false, so a test can tell a refused open from one
    // never attempted. opened is mutable because this override is const.
    bool openURL(const QUrl& url) const override {
        opened.push_back(url);
        return answer;
    }
    bool answer = true;
    mutable std::vector<QUrl> opened;
};

// Four steps run in turn: no file, a folder at the path, an empty regular file the desktop opens,
// and the same file refused. Only a regular file is handed to the desktop. Success returns an
// empty string, and each failure line shows the path under ~.
TEST(SubscriptionViewRules, RolesFileSaysWhyNothingOpened) {
    QTemporaryDir home;
    const QString folder = home.filePath(".ai-subs");
    const QString file = folder + "/roles.toml";
    ScriptedWorkspace desktop;
    const QString missing = QStringLiteral("No roles file at ~/.ai-subs/roles.toml.");

    EXPECT_EQ(rules::openRolesFile(home.path(), desktop), missing);
    EXPECT_FALSE(QFile::exists(file)) << "the file is never created";

    // mkpath makes a folder named roles.toml, so the path exists but is not a file, and the rule
    // still reports it as missing.
    QDir().mkpath(file); // a folder in its place
    EXPECT_EQ(rules::openRolesFile(home.path(), desktop), missing);
    EXPECT_TRUE(desktop.opened.empty());
    // The folder is removed so a regular file can be created at the same path.
    QDir(file).removeRecursively();

    QFile roles(file);
    ASSERT_TRUE(roles.open(QIODevice::WriteOnly));
    roles.close();
    EXPECT_EQ(rules::openRolesFile(home.path(), desktop), QString());
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened.front(), QUrl::fromLocalFile(file));

    // The desktop is still asked, but it answers false, which gives a different line from the
    // missing-file case.
    desktop.answer = false;
    EXPECT_EQ(rules::openRolesFile(home.path(), desktop),
              QStringLiteral("Nothing opened ~/.ai-subs/roles.toml."));
}

} // namespace

namespace {

// With neither program installed there is no command and opening fails. systemsettings alone gives
// its kcm_notifications module. Once gnome-control-center is also present it is chosen instead, so
// GNOME is checked first.
TEST(SubscriptionViewRules, NotificationSettingsAreTheFirstInstalledOfGnomeAndKde) {
    QTemporaryDir bin;
    const auto install = [&](const QString& name) {
        QFile program(bin.filePath(name));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The owner-execute bit makes the empty file count as an installed program. Its contents
        // never matter because it is never run here.
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The Workspace is given this one folder as its search path, so programs installed on the
    // machine play no part.
    const Workspace desktop(QStringList{bin.path()});
    EXPECT_EQ(desktop.notificationSettingsCommand(), std::nullopt);
    EXPECT_FALSE(desktop.openNotificationSettings());
    install(QStringLiteral("systemsettings"));
    EXPECT_EQ(desktop.notificationSettingsCommand(),
              (QStringList{bin.filePath("systemsettings"), "kcm_notifications"}));
    install(QStringLiteral("gnome-control-center"));
    EXPECT_EQ(desktop.notificationSettingsCommand(),
              (QStringList{bin.filePath("gnome-control-center"), "notifications"}));
}

} // namespace
