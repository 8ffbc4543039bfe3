/*
 * Checks that LeftoverSweep removes only files and folders that match this program's own leftover
 * naming and were last changed before the start, and that it keeps everything else. The fixture
 * makes each file with a modification time set relative to one fixed start instant. The sweep gets
 * the settings path, the kept archive, the apps folder, both conductor secret folders, a handoff
 * expiry and the on-disk handoff folder. After `run(startedAt)` the test checks each path against
 * its expected outcome.
 */
#include "app/shell/leftover_sweep.h"

#include "infra/conductor_secret_files.h"
#include "siblings/handoff_expiry.h"
#include "siblings/session_handoff.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace penlow;

namespace {

// All ages are measured from `startedAt`, the same instant later passed to `sweep.run`.
class LeftoverSweepTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    QString home = temporary.path();
    QDateTime startedAt = QDateTime::currentDateTimeUtc();
    // The clock starts at the sweep's start instant, so the handoff expiry measures handoff ages
    // from that same moment.
    test::ManualClock clock{startedAt};

    /// A file at `path` last changed `age` seconds before the start (a
    /// negative age: after it).
    void make(const QString& path, int age) {
        // Parent folders are created first so that a deep path, such as a file inside a staging
        // folder, can be made in one call.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // The time is set only after the file is closed, because writing stamps the current time.
        setAge(path, age);
    }
    void setAge(const QString& path, int age) {
        // With an age of 3600 the stamp falls one hour before the start; with an age of -5 it
        // falls five seconds after. Access and modification times are both set to the same
        // instant.
        const timespec when{startedAt.toSecsSinceEpoch() - age, 0};
        const timespec times[2]{when, when};
        // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target; utimensat returns 0 on
        // success.
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
            0);
    }
};

TEST_F(LeftoverSweepTest, TakesOnlyThisProgramsOwnLeftoversFromBeforeTheStart) {
    const QString settings = home + QStringLiteral("/config/Corvane/CorvanePenlow.json");
    const QString archive = home + QStringLiteral("/Downloads/The Velloran.zip");
    const QString apps = home + QStringLiteral("/data/Corvane/Applications");
    // This start keeps its secrets in the runtime folder; a start without
    // one left its own on disk.
    const QString conductor = home + QStringLiteral("/runtime/corvane-penlow/conductor");
    const QString diskConductor = home + QStringLiteral("/data/Corvane/tmp");
    const QString handoff = home + QStringLiteral("/runtime/corvane-penlow/handoff");
    const QString diskHandoff = home + QStringLiteral("/data/Corvane/handoff");
    const QString outside = home + QStringLiteral("/outside");
    // This file is the target of the planted link further down, and it must survive the sweep.
    make(outside, 3600);

    struct Case {
        const char* what;
        QString path;
        int age;
        bool kept;
    };
    // Each case gives a description, a path, an age in seconds before the start, and whether the
    // file is expected to survive.
    const Case cases[] = {
        {"the settings", settings, 3600, true},
        {"a file of another naming", settings + QStringLiteral(".tmp"), 3600, true},
        {"a killed write's copy",
         home + QStringLiteral("/config/Corvane/.CorvanePenlow.json.aB3dE9"), 60, false},
        {"a copy written since the start",
         home + QStringLiteral("/config/Corvane/.CorvanePenlow.json.Zz9Yy8"), -5, true},
        {"another program's file", home + QStringLiteral("/config/Corvane/.other.json.aB3dE9"),
         3600, true},
        {"a copy's name with a line end after it",
         home + QStringLiteral("/config/Corvane/.CorvanePenlow.json.aB3dE9\n"), 3600, true},
        {"a partial download", home + QStringLiteral("/Downloads/.The Velloran.zip.Qw3rTy"), 600,
         false},
        {"another name in Downloads", home + QStringLiteral("/Downloads/.Other.zip.Qw3rTy"), 600,
         true},
        {"the kept archive", archive, 600, true},
        {"a file in an unfinished install", apps + QStringLiteral("/.staging-k2J4m1/A.app/x"), 60,
         false},
        {"an installed app", apps + QStringLiteral("/The Velloran.app/Contents/Info.plist"), 3600,
         true},
        {"a crashed setup's credential",
         conductor + QStringLiteral("/0BADF00D-0000-0000-0000-000000000000/service-token"), 0,
         false},
        {"a crashed setup's credential on disk",
         diskConductor + QStringLiteral("/0BADF00D-0000-0000-0000-000000000001/service-token"),
         3600, false},
        {"another program's folder beside the credentials",
         diskConductor + QStringLiteral("/notes/todo"), 3600, true},
        {"an expired handoff", handoff + QStringLiteral("/OLD.json"),
         SessionHandoff::maximumAgeSeconds + 60, false},
        {"a handoff a sibling may still read", handoff + QStringLiteral("/YOUNG.json"), 60, true},
        {"an expired handoff on disk", diskHandoff + QStringLiteral("/OLD.json"),
         SessionHandoff::maximumAgeSeconds + 60, false},
        {"a young handoff on disk", diskHandoff + QStringLiteral("/YOUNG.json"), 60, true},
    };
    // Files are made before the folder stamps below, because creating a file inside a folder
    // changes that folder's time.
    for (const Case& c : cases)
        make(c.path, c.age);
    // Folders carry the age of their last change too.
    setAge(apps + QStringLiteral("/.staging-k2J4m1"), 60);
    // An empty staging folder stamped after the start must be kept.
    const QString youngStaging = apps + QStringLiteral("/.staging-Young1");
    ASSERT_TRUE(QDir().mkpath(youngStaging));
    setAge(youngStaging, -5);
    // A link named like a copy is not followed.
    const QString planted = home + QStringLiteral("/Downloads/.The Velloran.zip.L1nk00");
    // The link's name matches the partial-download pattern, but the link points outside the
    // Downloads folder; it must stay a link and its target must stay in place.
    ASSERT_TRUE(QFile::link(outside, planted));
    // This start's live credential is written under the runtime conductor folder beside the
    // crashed one, and the sweep must keep it.
    const ConductorSecretFiles live({{ConductorSecret::serviceToken, QStringLiteral("s")}},
                                    conductor);

    // The aliasing constructor with an empty owner points at the fixture's clock without owning
    // it, so nothing deletes the member.
    auto handoffs = std::make_shared<HandoffExpiry>(
        handoff, std::shared_ptr<Clock>(std::shared_ptr<void>(), &clock));
    // Arguments, in order: owned files, kept archives, the apps folder, the secret folders, the
    // handoff expiry, and the on-disk handoff folders.
    const LeftoverSweep sweep{{settings}, {archive},    apps, {conductor, diskConductor},
                              handoffs,   {diskHandoff}};
    sweep.run(startedAt);

    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(c.path), c.kept) << c.what;
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/.staging-k2J4m1")));
    EXPECT_TRUE(QFileInfo::exists(youngStaging));
    // `isSymLink` looks at the link itself, so this passes only if the sweep left the link in
    // place and did not replace it.
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(live.directory() + QStringLiteral("/service-token")));
    // The young handoff goes when its age passes.
    EXPECT_TRUE(handoffs->isWaiting());
}

} // namespace
