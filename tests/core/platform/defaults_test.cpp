/*
 * Tests Defaults, the JSON settings file. Typed values survive into a new instance. A read as the
 * wrong type is absent. Removal and invalid dates drop keys. A corrupt file is moved to a
 * ".corrupt" sibling. The file and any folders it creates stay private under an open umask. A
 * symlink at the path is replaced without touching its target. standardFilePath follows
 * XDG_CONFIG_HOME only when that is absolute.
 */
#include "platform/defaults.h"

#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace penlow;
using penlow::test::modeOf;

namespace {

// lstat does not follow links, so a symlink at the path counts as not regular even when it points
// at a file; a missing path is false too.
bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

/// Lets every permission through while it lives, as a careless login would.
struct OpenUmask {
    // umask(0) returns the old mask, which the destructor puts back. While it is in force, any
    // mode tighter than 0666/0777 must come from Defaults itself.
    mode_t saved = ::umask(0);
    ~OpenUmask() { ::umask(saved); }
};

class DefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The file sits one folder down in the temporary directory, so the first write has to create
    // that folder.
    QString path() const { return dir.path() + QStringLiteral("/Corvane/CorvanePenlow.json"); }
    QByteArray fileBytes() const {
        QFile file(path());
        // A missing file reads as empty bytes, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(dir.path() + QStringLiteral("/Corvane"));
        QFile file(path());
        // ASSERT_TRUE returns only from this helper; the calling test goes on after a failure
        // here.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST_F(DefaultsTest, EveryTypeSurvivesARestartInAFreshDirectory) {
    // A time with milliseconds, in UTC, checks that sub-second precision survives the file.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'767'225'600'123, Qt::UTC);
    {
        // The writer is destroyed before reopening, so the reopened instance can only see what is
        // on disk.
        Defaults defaults(path());
        defaults.setString(QStringLiteral("text"), QStringLiteral("héllo"));
        defaults.setBoolean(QStringLiteral("flag"), false);
        defaults.setNumber(QStringLiteral("count"), 2.5);
        defaults.setStringArray(QStringLiteral("ids"), {QStringLiteral("a"), QStringLiteral("b")});
        defaults.setArray(QStringLiteral("mixed"), JSON::Array{JSON(1), JSON("x"), JSON(true)});
        defaults.setDate(QStringLiteral("when"), when);
    }
    EXPECT_FALSE(fileBytes().isEmpty());
    // Nothing but the file itself is left in the folder: the write went
    // through a temporary that was renamed over it.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/Corvane")).entryList(QDir::Files),
              QStringList{QStringLiteral("CorvanePenlow.json")});

    // A non-integer number and a non-ASCII string must come back exactly.
    Defaults reopened(path());
    EXPECT_EQ(reopened.string(QStringLiteral("text")), QStringLiteral("héllo"));
    EXPECT_EQ(reopened.boolean(QStringLiteral("flag")), false);
    EXPECT_EQ(reopened.number(QStringLiteral("count")), 2.5);
    EXPECT_EQ(reopened.stringArray(QStringLiteral("ids")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reopened.array(QStringLiteral("mixed")),
              (JSON::Array{JSON(1), JSON("x"), JSON(true)}));
    EXPECT_EQ(reopened.date(QStringLiteral("when")), when);
}

TEST_F(DefaultsTest, AValueOfAnotherTypeReadsAsAbsent) {
    Defaults defaults(path());
    defaults.setString(QStringLiteral("text"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    defaults.setNumber(QStringLiteral("number"), 1);
    defaults.setBoolean(QStringLiteral("flag"), true);
    defaults.setDate(QStringLiteral("date"), QDateTime::currentDateTimeUtc());
    defaults.setArray(QStringLiteral("mixed"), JSON::Array{JSON("a"), JSON(2)});

    // A string in ISO form is still not a date, and a date is not a string or a number, so each
    // type keeps its own kind in the file.
    EXPECT_FALSE(defaults.date(QStringLiteral("text")));
    EXPECT_FALSE(defaults.number(QStringLiteral("text")));
    EXPECT_FALSE(defaults.boolean(QStringLiteral("number")));
    EXPECT_FALSE(defaults.string(QStringLiteral("number")));
    EXPECT_FALSE(defaults.number(QStringLiteral("flag")));
    EXPECT_FALSE(defaults.string(QStringLiteral("date")));
    EXPECT_FALSE(defaults.number(QStringLiteral("date")));
    EXPECT_FALSE(defaults.array(QStringLiteral("date")));
    // stringArray rejects an array holding a number; array accepts the same value.
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("mixed")));
    EXPECT_TRUE(defaults.array(QStringLiteral("mixed")));
    EXPECT_FALSE(defaults.string(QStringLiteral("missing")));
}

TEST_F(DefaultsTest, RemovingAndInvalidDatesDropTheKeyFromTheFile) {
    Defaults defaults(path());
    defaults.setString(QStringLiteral("a"), QStringLiteral("x"));
    defaults.setDate(QStringLiteral("d"), QDateTime::currentDateTimeUtc());
    defaults.remove(QStringLiteral("a"));
    // An invalid QDateTime removes the key, like remove does.
    defaults.setDate(QStringLiteral("d"), QDateTime());
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("d")));
    // trimmed ignores any trailing newline. Both keys are gone, so only an empty object is
    // written.
    EXPECT_EQ(fileBytes().trimmed(), QByteArray("{}"));
}

TEST_F(DefaultsTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
    // Cases: an object cut off before its closing brace, valid JSON that is an array rather than
    // an object, and bytes that are not JSON at all.
    for (const QByteArray& damaged :
         {QByteArray("{\"currentOrgHost\": \"acme.com\""), QByteArray("[\"not\", \"an object\"]"),
          QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(damaged.toStdString());
        // On later rounds this overwrites the file left by the previous round's write.
        writeFile(damaged);
        // Opening moves the damaged file aside byte for byte and leaves nothing at the path.
        // Because the content is compared each round, a ".corrupt" file left by an earlier round
        // is replaced.
        Defaults defaults(path());
        EXPECT_FALSE(defaults.contains(QStringLiteral("currentOrgHost")));
        QFile aside(path() + QStringLiteral(".corrupt"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), damaged);
        EXPECT_FALSE(QFile::exists(path()));

        // After the move, a write creates a new file that a fresh instance reads back.
        defaults.setString(QStringLiteral("currentOrgHost"), QStringLiteral("beta.org"));
        EXPECT_EQ(Defaults(path()).string(QStringLiteral("currentOrgHost")),
                  QStringLiteral("beta.org"));
    }
}

// With umask 0, the file must be 0600 and each folder Defaults creates must be 0700, checked at
// both new levels.
TEST_F(DefaultsTest, TheFileIsPrivateInPrivateFoldersWhateverTheUmask) {
    const OpenUmask umask;
    const QString nested = dir.path() + QStringLiteral("/config/Corvane/CorvanePenlow.json");
    Defaults defaults(nested);
    defaults.setString(QStringLiteral("notifyBaseURL"), QStringLiteral("https://notify.example"));
    EXPECT_EQ(modeOf(nested), 0600);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/config/Corvane")), 0700);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/config")), 0700);

    // A second write, through a new temporary file, must still leave 0600.
    defaults.setBoolean(QStringLiteral("flag"), true);
    EXPECT_EQ(modeOf(nested), 0600);
    EXPECT_EQ(Defaults(nested).string(QStringLiteral("notifyBaseURL")),
              QStringLiteral("https://notify.example"));
}

TEST_F(DefaultsTest, AFileOpenToOthersIsMadePrivateAtStart) {
    writeFile(R"({"notifyBaseURL":"https://notify.example"})");
    // Each mode gives group or others read or write access. Opening tightens it to 0600 and still
    // reads the content.
    for (const int loose : {0666, 0640, 0604, 0620}) {
        SCOPED_TRACE(loose);
        ASSERT_TRUE(::chmod(QFile::encodeName(path()).constData(), mode_t(loose)) == 0);
        Defaults defaults(path());
        EXPECT_EQ(modeOf(path()), 0600);
        EXPECT_EQ(defaults.string(QStringLiteral("notifyBaseURL")),
                  QStringLiteral("https://notify.example"));
    }
}

// Another local user who can write to the folder plants a link where the
// settings go, to make the next write clobber a file of the member's (or
// create one where they choose).
TEST_F(DefaultsTest, ALinkAtTheSettingsPathIsReplacedAndWhatItPointsAtIsLeftAlone) {
    const OpenUmask umask;
    const QString victim = dir.path() + QStringLiteral("/victim");
    const QByteArray precious(R"({"theme":"dark"})");
    // All four combinations: link planted before or after the instance is opened, and target
    // present or absent.
    for (const bool plantedBeforeStart : {true, false}) {
        for (const bool victimExists : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "planted before start " << plantedBeforeStart
                                              << ", target exists " << victimExists);
            // Clears what the previous round left, including the link or regular file at the path.
            QFile::remove(path());
            QFile::remove(victim);
            if (victimExists) {
                QFile file(victim);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(precious);
                file.close();
                // A mode that differs from 0600 shows whether anything chmods through the link.
                ASSERT_TRUE(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
            }
            QDir().mkpath(dir.path() + QStringLiteral("/Corvane"));
            // optional lets the instance be built on either side of planting the link.
            std::optional<Defaults> defaults;
            if (!plantedBeforeStart)
                defaults.emplace(path());
            // Creates a symlink at the settings path pointing at victim.
            ASSERT_TRUE(QFile::link(victim, path()));
            if (plantedBeforeStart)
                defaults.emplace(path());

            defaults->setString(QStringLiteral("notifyBaseURL"),
                                QStringLiteral("https://notify.example"));
            // After the write, the path is a regular file of its own, not the link.
            EXPECT_TRUE(isRegularFile(path()));
            EXPECT_EQ(modeOf(path()), 0600);
            EXPECT_EQ(Defaults(path()).string(QStringLiteral("notifyBaseURL")),
                      QStringLiteral("https://notify.example"));
            // The target keeps its bytes and mode, and an absent target is never created.
            if (victimExists) {
                QFile file(victim);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), precious);
                EXPECT_EQ(modeOf(victim), 0644);
            } else {
                EXPECT_FALSE(QFile::exists(victim));
            }
        }
    }
}

TEST(DefaultsPath, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    // qgetenv gives empty bytes both when the variable is unset and when it is set to empty, so
    // had records which one it was for the restore.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(Defaults::standardFilePath(), QStringLiteral("/srv/conf/Corvane/CorvanePenlow.json"));
    // An empty or relative value is ignored, and the home directory's .config is used instead.
    for (const char* ignored : {"", "relative/dir"}) {
        qputenv("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(Defaults::standardFilePath(),
                  QDir::homePath() + QStringLiteral("/.config/Corvane/CorvanePenlow.json"));
    }
    if (had)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
