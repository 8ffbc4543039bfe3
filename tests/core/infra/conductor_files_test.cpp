/*
 * Checks two pieces used to launch the conductor. ConductorStep::decode accepts a progress record
 * only as an exact JSON object with known step and state names and a string detail.
 * ConductorSecretFiles writes secret values into a fresh private run folder under a root and turns
 * all values into command-line arguments. A run folder has an upper-case UUID name and mode 0700,
 * under a root also narrowed to 0700; each file-backed secret gets mode 0600, and the folder goes
 * on remove() or destruction. Several tests pass a hook, called with the new folder's path before
 * any file is written, to plant files, links or a replacement folder; sweep clears folders a crash
 * left.
 */
#include "infra/conductor_secret_files.h"
#include "infra/conductor_step.h"

#include "base/error.h"
#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace penlow;
using penlow::test::modeOf;

namespace {

// Lists every entry, hidden and system ones included, except . and .., so nothing planted escapes
// the emptiness checks.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(ConductorStepTest, DecodesOnlyWholeRecords) {
    // Key order and extra keys do not matter for an otherwise valid record.
    EXPECT_EQ(
        ConductorStep::decode(QStringLiteral(
            R"({"extra": [1], "detail": "Wrote it", "state": "done", "step": "write-config"})")),
        (ConductorStep{ConductorStep::Name::writeConfig, ConductorStep::State::done,
                       QStringLiteral("Wrote it")}));
    // Each line fails for one reason: detail absent, null or a number; step or state not an exact
    // lower-case known name; an array instead of an object; trailing text; or no JSON at all.
    for (const char* line : {
             R"({"step": "verify", "state": "done"})",
             R"({"step": "verify", "state": "done", "detail": null})",
             R"({"step": "verify", "state": "done", "detail": 3})",
             R"({"step": "Verify", "state": "done", "detail": ""})",
             R"({"step": "deploy", "state": "done", "detail": ""})",
             R"({"step": "verify", "state": "DONE", "detail": ""})",
             R"(["verify", "done", ""])",
             R"({"step": "verify", "state": "done", "detail": ""} trailing)",
             "verify: done",
         }) {
        EXPECT_THROW(ConductorStep::decode(QString::fromUtf8(line)), DecodingError) << line;
    }
    // allNames lists the steps in run order, and raw values are kebab-case: startConductor becomes
    // "start-conductor".
    EXPECT_EQ(ConductorStep::allNames(),
              (QList{ConductorStep::Name::preflight, ConductorStep::Name::writeConfig,
                     ConductorStep::Name::startConductor, ConductorStep::Name::writeTunnel,
                     ConductorStep::Name::verify}));
    EXPECT_EQ(rawValue(ConductorStep::Name::startConductor), QStringLiteral("start-conductor"));
}

TEST(ConductorSecretTest, RawValuesAndLabels) {
    QStringList raw;
    QStringList labels;
    // Enumeration order fixes the order of raw values and labels, and every raw value must map
    // back to the same secret.
    for (const ConductorSecret secret : allConductorSecrets()) {
        raw << rawValue(secret);
        labels << label(secret);
        EXPECT_EQ(conductorSecretFromRawValue(rawValue(secret)), secret);
    }
    EXPECT_EQ(raw, (QStringList{"service-token", "v2-key", "tunnel-token", "tunnel-ingress-key",
                                "tunnel-id", "agent-id"}));
    EXPECT_EQ(labels, (QStringList{"Service token", "V2 key", "Tunnel token", "Tunnel ingress key",
                                   "Tunnel ID", "Agent ID"}));
}

class ConductorSecretFilesTest : public ::testing::Test {
protected:
    QString root() const { return scratch.path() + QStringLiteral("/private/conductor"); }
    QTemporaryDir scratch;
};

TEST_F(ConductorSecretFilesTest, WritesPrivateFilesAndNamesThemInOrder) {
    // Service and tunnel tokens go to files, tunnel ID and agent ID are passed as values, and the
    // empty v2 key yields neither. The values probe edge cases: a leading dash, surrounding spaces
    // with a newline, and non-ASCII text.
    const QMap<ConductorSecret, QString> values{
        {ConductorSecret::agentID, QStringLiteral("-agent")},
        {ConductorSecret::tunnelToken, QStringLiteral(" tunnel token \n")},
        {ConductorSecret::serviceToken, QStringLiteral("sérvice")},
        {ConductorSecret::v2Key, QString()},
        {ConductorSecret::tunnelID, QStringLiteral("tid")},
    };
    ConductorSecretFiles files(values, root());
    const QString dir = files.directory();
    EXPECT_EQ(QFileInfo(dir).path(), root());
    EXPECT_TRUE(QFileInfo(dir).fileName().contains(QRegularExpression(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))));
    EXPECT_EQ(modeOf(root()), 0700);
    EXPECT_EQ(modeOf(dir), 0700);
    // Arguments follow the secrets' enumeration order. A file secret becomes --name-file with its
    // path, and a plain one becomes --name with its value, even "-agent" with its leading dash.
    EXPECT_EQ(files.arguments(),
              (QStringList{"--service-token-file", dir + "/service-token", "--tunnel-token-file",
                           dir + "/tunnel-token", "--tunnel-id", "tid", "--agent-id", "-agent"}));
    EXPECT_EQ(entries(dir), (QStringList{"service-token", "tunnel-token"}));
    // Content is written as the UTF-8 bytes given, untrimmed: é takes two bytes, and the spaces
    // and newline survive.
    for (const auto& [name, bytes] :
         {std::pair{QStringLiteral("service-token"), QByteArray("s\xc3\xa9rvice")},
          std::pair{QStringLiteral("tunnel-token"), QByteArray(" tunnel token \n")}}) {
        QFile file(dir + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        EXPECT_EQ(modeOf(file.fileName()), 0600);
    }

    // Each object gets its own folder, even when it has no secrets.
    ConductorSecretFiles second({}, root());
    EXPECT_NE(second.directory(), dir);
    EXPECT_TRUE(second.arguments().isEmpty());
    EXPECT_TRUE(entries(second.directory()).isEmpty());

    files.remove();
    EXPECT_FALSE(QFileInfo::exists(dir));
    // Removing a folder that is already gone throws instead of passing silently.
    EXPECT_THROW(files.remove(), PenlowError); // already gone
}

TEST_F(ConductorSecretFilesTest, APlantedFileOrLinkFailsAndLeavesNoFolder) {
    const QString target = scratch.path() + QStringLiteral("/target");
    QFile(target).open(QIODevice::WriteOnly);
    // Each hook occupies v2-key before it is written: a regular file, a link to an existing file,
    // or a dangling link.
    const std::function<void(const QString&)> plants[] = {
        [](const QString& dir) {
            QFile(dir + QStringLiteral("/v2-key")).open(QIODevice::WriteOnly);
        },
        [&](const QString& dir) { QFile::link(target, dir + QStringLiteral("/v2-key")); },
        [&](const QString& dir) {
            QFile::link(scratch.path() + QStringLiteral("/nowhere"),
                        dir + QStringLiteral("/v2-key"));
        },
    };
    for (const auto& plant : plants) {
        try {
            ConductorSecretFiles files({{ConductorSecret::serviceToken, QStringLiteral("a")},
                                        {ConductorSecret::v2Key, QStringLiteral("secret")}},
                                       root(), plant);
            ADD_FAILURE() << "created";
        } catch (const PenlowError& error) {
            // All three must fail with one message, leave the root empty, write nothing through
            // the link into target, and never create the dangling link's destination.
            EXPECT_EQ(error.message(),
                      QStringLiteral("Could not create a private credential file."));
        }
        EXPECT_TRUE(entries(root()).isEmpty());
    }
    QFile planted(target);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_TRUE(planted.readAll().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + QStringLiteral("/nowhere")));
}

TEST_F(ConductorSecretFilesTest, ARootThatIsNotAFolderOfOursIsRefused) {
    QFile(scratch.path() + QStringLiteral("/file")).open(QIODevice::WriteOnly);
    // The root must be a real directory: a regular file is refused, and so is a link to a
    // directory, with nothing created inside the link's target.
    EXPECT_THROW(ConductorSecretFiles({}, scratch.path() + QStringLiteral("/file")), PenlowError);
    ASSERT_TRUE(QDir().mkpath(scratch.path() + QStringLiteral("/real")));
    ASSERT_TRUE(QFile::link(scratch.path() + QStringLiteral("/real"),
                            scratch.path() + QStringLiteral("/link")));
    EXPECT_THROW(ConductorSecretFiles({}, scratch.path() + QStringLiteral("/link")), PenlowError);
    EXPECT_TRUE(entries(scratch.path() + QStringLiteral("/real")).isEmpty());
}

// A root others could write to would let them swap a run folder under the
// helper: whatever mode it had, it is the member's alone once a run uses it.
TEST_F(ConductorSecretFilesTest, AnExistingRootIsNarrowedToTheMember) {
    ASSERT_TRUE(QDir().mkpath(root()));
    // 0777 is wider than needed; making the object must bring the root down to 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0777), 0);
    const ConductorSecretFiles files({{ConductorSecret::serviceToken, QStringLiteral("x")}},
                                     root());
    EXPECT_EQ(modeOf(root()), 0700);
}

// The files go into the folder the run made and holds, even when something
// has taken its place by name meanwhile; and they leave with the run from
// there.
TEST_F(ConductorSecretFilesTest, FilesAreMadeInTheHeldFolderNotAtItsPath) {
    QString moved;
    QString planted;
    {
        // The hook moves the new folder away and makes an empty one under its old name. The secret
        // still lands in the moved folder, and the planted folder stays empty.
        const ConductorSecretFiles files(
            {{ConductorSecret::serviceToken, QStringLiteral("s3cret")}}, root(),
            [&](const QString& dir) {
                moved = dir + QStringLiteral(".moved");
                planted = dir;
                ASSERT_TRUE(QDir().rename(dir, moved));
                ASSERT_TRUE(QDir().mkdir(dir));
            });
        EXPECT_EQ(entries(moved), QStringList{"service-token"});
        EXPECT_TRUE(entries(planted).isEmpty());
    }
    // entries() of a folder that no longer exists is empty too, so this holds whether destruction
    // emptied the moved folder or removed it.
    EXPECT_TRUE(entries(moved).isEmpty());
}

TEST_F(ConductorSecretFilesTest, SweepTakesOnlyRunFoldersACrashLeft) {
    // A live object's folder also has the run-folder form, yet sweep must leave it and its file in
    // place.
    ConductorSecretFiles live({{ConductorSecret::serviceToken, QStringLiteral("live")}}, root());
    const QString stale = root() + QStringLiteral("/0BADF00D-0000-0000-0000-000000000000");
    // The stale folder has a file and a nested folder, so sweep must remove a whole tree.
    ASSERT_TRUE(QDir().mkpath(stale + QStringLiteral("/nested")));
    QFile(stale + QStringLiteral("/service-token")).open(QIODevice::WriteOnly);
    QFile(stale + QStringLiteral("/nested/x")).open(QIODevice::WriteOnly);
    // What this program never names: other names, a file, lower-case, a
    // link, a line end after the name.
    const QStringList foreign{QStringLiteral("stray"), QStringLiteral("notes"),
                              QStringLiteral("0badf00d-0000-0000-0000-000000000000"),
                              QStringLiteral("1BADF00D-0000-0000-0000-000000000000"),
                              QStringLiteral("2BADF00D-0000-0000-0000-000000000000\n")};
    ASSERT_TRUE(QDir().mkpath(root() + u'/' + foreign[0]));
    QFile(root() + u'/' + foreign[1]).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(root() + u'/' + foreign[2]));
    ASSERT_TRUE(QDir().mkpath(root() + u'/' + foreign[4]));
    const QString outside = scratch.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile(outside + QStringLiteral("/keep")).open(QIODevice::WriteOnly);
    // foreign[3] has the run-folder form but is a link to outside; sweep must neither delete it
    // nor follow it and empty outside.
    ASSERT_TRUE(QFile::link(outside, root() + u'/' + foreign[3]));

    ConductorSecretFiles::sweep(root());
    QStringList left = foreign + QStringList{QFileInfo(live.directory()).fileName()};
    left.sort();
    QStringList found = entries(root());
    found.sort();
    EXPECT_EQ(found, left);
    EXPECT_EQ(entries(live.directory()), QStringList{"service-token"});
    EXPECT_EQ(entries(outside), QStringList{"keep"});

    // A root that does not exist must not throw.
    ConductorSecretFiles::sweep(scratch.path() + QStringLiteral("/missing")); // nothing to do
}

// A root that is a link leads elsewhere: nothing there is touched, however
// it is named.
TEST_F(ConductorSecretFilesTest, SweepLeavesALinkedRootAlone) {
    const QString elsewhere = scratch.path() + QStringLiteral("/elsewhere");
    const QString runLike = elsewhere + QStringLiteral("/0BADF00D-0000-0000-0000-000000000000");
    ASSERT_TRUE(QDir().mkpath(runLike));
    QFile(runLike + QStringLiteral("/service-token")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root()).path()));
    // root itself becomes a link to elsewhere, where a folder with a run-like name and a token
    // file sits.
    ASSERT_TRUE(QFile::link(elsewhere, root()));

    ConductorSecretFiles::sweep(root());
    EXPECT_EQ(entries(runLike), QStringList{"service-token"});
}

// Destruction removes the run folder but keeps the root for later runs.
TEST_F(ConductorSecretFilesTest, TheFolderGoesWithTheObject) {
    QString dir;
    {
        ConductorSecretFiles files({{ConductorSecret::serviceToken, QStringLiteral("x")}}, root());
        dir = files.directory();
        EXPECT_TRUE(QFileInfo::exists(dir));
    }
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo(root()).isDir());
}

} // namespace
