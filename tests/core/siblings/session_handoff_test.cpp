/*
 * Tests SessionHandoff, which asks a keychain callback for a host's member session and writes its
 * token and host as a small JSON file in a private folder, returning the path that a sibling app
 * is then given. The fixture keeps a temporary root that does not exist yet and a manual clock;
 * each write first sweeps files older than maximumAgeSeconds, and HandoffExpiry removes every
 * written file once its age passes, keeping a sleeper on the clock only while a file waits. Other
 * tests cover links and existing files at the target, a write cut short, discard by launch
 * arguments, and how defaultRoot picks its folder from the XDG variables.
 */
#include "siblings/session_handoff.h"

#include "server/org.h"
#include "siblings/app_registry.h"
#include "siblings/handoff_expiry.h"

#include "base/error.h"
#include "base/json.h"
#include "support/coroutine_runner.h"
#include "support/file_mode.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace penlow;
using test::modeOf;

namespace {

// Backdates a file's access and modification times to `seconds` before `now` without following a
// link at `path`, so a file's age can be set against the manual clock rather than the real one.
void setAge(const QString& path, const QDateTime& now, int seconds) {
    // The nanoseconds are zero, so the time falls on a whole second: `now` at 1000.7 s and 60
    // seconds give 940.0 s.
    const timespec when{now.toSecsSinceEpoch() - seconds, 0};
    const timespec times[2]{when, when};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets a fresh temporary tree; `root` sits two folders below it, so a write must create
// them itself, and the clock starts at the real time so that real file times and clock times
// agree.
class SessionHandoffTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    QString root = temporary.path() + QStringLiteral("/state/handoff");
    test::ManualClock clock{QDateTime::currentDateTimeUtc()};

    // The callback ignores the host it is asked for and yields the same session each time; nullopt
    // stands for a keychain that has no session saved.
    static SessionHandoff::Keychain keychainWith(std::optional<MemberSession> session) {
        return [session](QString) -> QCoro::Task<std::optional<MemberSession>> {
            co_return session;
        };
    }
    // The session expires a day after the real time, so none of these tests sees it as expired.
    static MemberSession session(const QString& token) {
        return {token, std::nullopt, QDateTime::currentDateTimeUtc().addDays(1)};
    }
    // Drives the coroutine to its end; nullopt means nothing was written.
    std::optional<QString> write(SessionHandoff::Keychain keychain,
                                 const QString& host = QStringLiteral("acme.example")) {
        return test::run(SessionHandoff::write(host, std::move(keychain), root, clock));
    }
};

TEST_F(SessionHandoffTest, NoSessionOrAFailingKeychainWritesNothing) {
    const SessionHandoff::Keychain failing =
        [](QString) -> QCoro::Task<std::optional<MemberSession>> {
        // The throw comes before the co_return, which is there only to make the lambda a
        // coroutine.
        throw PenlowError(QStringLiteral("Secret store refused the session (2)."));
        co_return std::nullopt;
    };
    // For either keychain the root is not even created, so the folder is made only once a session
    // is in hand.
    for (const auto& keychain : {keychainWith(std::nullopt), failing}) {
        EXPECT_FALSE(write(keychain));
        EXPECT_FALSE(QFileInfo::exists(root));
    }
}

TEST_F(SessionHandoffTest, WritesAPrivateCompactFileWithTheTokenAndHostOnly) {
    // The quote in the token checks that it is escaped in the JSON.
    const auto path = write(keychainWith(session(QStringLiteral("cses_tok\"en"))));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).path(), root);
    // The name is an upper-case UUID with ".json", so two writes for the same host never share a
    // file.
    EXPECT_TRUE(QFileInfo(*path).fileName().contains(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json$"))));
    // Only the user may read the file (0600) or enter the folder (0700).
    EXPECT_EQ(modeOf(*path), 0600);
    EXPECT_EQ(modeOf(root), 0700);

    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The exact bytes: compact, with org_host before token, the quote escaped, and no other field.
    EXPECT_EQ(bytes, QByteArray(R"({"org_host":"acme.example","token":"cses_tok\"en"})"));
    // Parsing the bytes back checks they are valid JSON whatever the key order.
    EXPECT_EQ(JSON::parse(bytes),
              JSON(JSON::Object{{QStringLiteral("token"), JSON("cses_tok\"en")},
                                {QStringLiteral("org_host"), JSON("acme.example")}}));

    // A second write takes a new name and leaves the first file in place, so the folder then holds
    // two files.
    const auto second = write(keychainWith(session(QStringLiteral("cses_two"))));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *path);
    EXPECT_EQ(QDir(root).entryList(QDir::Files).size(), 2);
}

TEST_F(SessionHandoffTest, AnExistingFolderIsNarrowedAndALinkedFolderRefused) {
    ASSERT_TRUE(QDir().mkpath(root));
    // The folder starts as 0755, readable by group and others.
    ASSERT_TRUE(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther));
    ASSERT_TRUE(write(keychainWith(session(QStringLiteral("cses_a")))));
    // Writing narrows the existing folder to 0700 rather than refusing it.
    EXPECT_EQ(modeOf(root), 0700);

    // A link in the folder's place is not followed.
    const QString elsewhere = temporary.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = temporary.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    // A symbolic link as the root makes the write return nothing, and the folder it points to
    // stays empty, so nothing was created through it.
    EXPECT_FALSE(test::run(SessionHandoff::write(QStringLiteral("acme.example"),
                                                 keychainWith(session(QStringLiteral("cses_b"))),
                                                 linked, clock)));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(SessionHandoffTest, AnExistingFileOrLinkAtThePlaceIsLeftUntouched) {
    ASSERT_TRUE(QDir().mkpath(root));
    const QString target = temporary.path() + QStringLiteral("/target");
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::WriteOnly));
    targetFile.write("target");
    targetFile.close();
    QFile existing(root + QStringLiteral("/file.json"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("existing");
    existing.close();
    ASSERT_TRUE(QFile::link(target, root + QStringLiteral("/link.json")));

    // writeFile with a name that already exists fails, whether the name is a regular file or a
    // link to another file.
    for (const char* name : {"file.json", "link.json"})
        EXPECT_FALSE(SessionHandoff::writeFile(root, QString::fromLatin1(name), "{}", clock))
            << name;
    QFile readBack(target);
    ASSERT_TRUE(readBack.open(QIODevice::ReadOnly));
    // The link's target keeps its content, so writeFile did not write through the link.
    EXPECT_EQ(readBack.readAll(), QByteArray("target"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // The existing file keeps its content as well.
    EXPECT_EQ(existing.readAll(), QByteArray("existing"));
}

TEST_F(SessionHandoffTest, AFileWhoseWriteFailsIsRemoved) {
    // The file-size limit cuts the write short, as a full disk would.
    rlimit before{};
    // The old limit is saved so it can be put back after the write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process; ignored, the
    // write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Four bytes is less than the JSON being written, so the write stops partway.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto path =
        SessionHandoff::writeFile(root, QStringLiteral("cut.json"), R"({"token":"cses_x"})", clock);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(path);
    // The folder was created but is empty: the partly written file was removed.
    EXPECT_TRUE(QDir(root).isEmpty());
}

TEST_F(SessionHandoffTest, OldFilesAreSweptBeforeEachWrite) {
    ASSERT_TRUE(QDir().mkpath(root));
    const QDateTime now = clock.now();
    const auto make = [&](const QString& name, int age) {
        QFile file(root + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        setAge(file.fileName(), now, age);
    };
    // Sixty seconds past the limit, so this one is swept.
    make(QStringLiteral("old.json"), SessionHandoff::maximumAgeSeconds + 60);
    // Sixty seconds short of the limit, so this one stays.
    make(QStringLiteral("young.json"), SessionHandoff::maximumAgeSeconds - 60);
    // As old as old.json but not ".json", so the sweep leaves it.
    make(QStringLiteral("old.txt"), SessionHandoff::maximumAgeSeconds + 60);

    const auto path = write(keychainWith(session(QStringLiteral("cses_a"))));
    ASSERT_TRUE(path);
    QStringList left = QDir(root).entryList(QDir::Files, QDir::Name);
    left.removeOne(QFileInfo(*path).fileName());
    // Besides the new file, only the young ".json" file and the ".txt" file are left.
    EXPECT_EQ(left, (QStringList{QStringLiteral("old.txt"), QStringLiteral("young.json")}));
    // Written at the clock's start, not in the next second of the real one,
    // which a slow machine may reach before the write.
    setAge(*path, now, 0);

    // At start the app sweeps with no write; the written file ages out too.
    clock.advance(seconds(SessionHandoff::maximumAgeSeconds + 1));
    // After maximumAgeSeconds + 1 more seconds, young.json is 2 × maximumAgeSeconds − 59 seconds
    // old and the written file maximumAgeSeconds + 1, so both are swept; old.txt is never swept.
    SessionHandoff::sweep(root, clock);
    EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList{QStringLiteral("old.txt")});
}

TEST_F(SessionHandoffTest, EachFileGoesWhenItsAgePassesAndNothingWaitsAtRest) {
    // An aliasing shared_ptr with no owner: it points at the fixture's clock and deletes nothing,
    // so the fixture keeps ownership.
    const std::shared_ptr<Clock> shared(std::shared_ptr<void>(), &clock);
    const auto expiry = std::make_shared<HandoffExpiry>(root, shared);
    // Watching an empty folder leaves nothing waiting and no sleeper on the clock.
    expiry->watch();
    EXPECT_FALSE(expiry->isWaiting());
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // The callback writes a session file for the org it is given, returns the launch arguments,
    // and tells `expiry` about the new file.
    const CorvaneApp::ArgumentsForOrg launchArguments =
        AppRegistry::organisationArgumentsAndSessionFile(
            keychainWith(session(QStringLiteral("cses_a"))), root, shared, expiry);
    const auto written = [&] {
        const QStringList arguments =
            test::run(launchArguments(Org::fromHost(QStringLiteral("acme.example"))));
        // The session file's path is the fourth argument, after "--org", the org's address and
        // "--session-file".
        const QString path = arguments.value(3);
        // Dates the file at the manual clock's time, so its age follows that clock only.
        setAge(path, clock.now(), 0);
        return path;
    };
    const QString first = written();
    // After the first file the expiry is waiting.
    EXPECT_TRUE(expiry->isWaiting());
    clock.advance(seconds(300));
    const QString second = written();
    // With two files there is still one sleeper: only the earliest expiry is waited for.
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // The first file is now maximumAgeSeconds + 1 seconds old, the second maximumAgeSeconds − 299.
    clock.advance(seconds(SessionHandoff::maximumAgeSeconds - 300 + 1));
    EXPECT_TRUE(test::spinUntil([&] { return !QFileInfo::exists(first); }));
    EXPECT_TRUE(QFileInfo::exists(second));
    // Once the first file is gone, one sleeper is left again, now for the second file.
    EXPECT_TRUE(test::spinUntil([&] { return clock.sleeperCount() == 1; }));

    // Another 300 seconds make the second file maximumAgeSeconds + 1 seconds old, so it goes and
    // the expiry stops waiting.
    clock.advance(seconds(300));
    EXPECT_TRUE(test::spinUntil([&] { return !expiry->isWaiting(); }));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(SessionHandoffTest, DiscardRemovesTheFileNamedInTheArguments) {
    const auto path = write(keychainWith(session(QStringLiteral("cses_a"))));
    ASSERT_TRUE(path);
    // With no "--session-file" in the arguments nothing is removed.
    SessionHandoff::discard({QStringLiteral("--org"), QStringLiteral("https://acme.example")});
    EXPECT_TRUE(QFileInfo::exists(*path));
    // The path after "--session-file" is the one removed.
    SessionHandoff::discard({QStringLiteral("--org"), QStringLiteral("https://acme.example"),
                             QStringLiteral("--session-file"), *path});
    EXPECT_FALSE(QFileInfo::exists(*path));
}

// defaultRoot takes a folder in XDG_RUNTIME_DIR only when that variable is absolute and names a
// folder of mode 0700; otherwise it falls back to the handoff folder in XDG_DATA_HOME, or in the
// home's ".local/share" when that variable is unset.
TEST(SessionHandoffRoot, RuntimeFolderOnlyWhenItIsPrivateToTheUser) {
    QTemporaryDir temporary;
    const QString runtime = temporary.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString home = temporary.path() + QStringLiteral("/home");
    const QString dataFallback = home + QStringLiteral("/.local/share/Corvane/handoff");
    struct Case {
        const char* name;
        int mode;
        QString runtimeValue;
        QString dataHome;
        QString expected;
    } cases[] = {
        {"private runtime folder", 0700, runtime, {}, runtime + "/corvane-penlow/handoff"},
        {"runtime folder others can read", 0755, runtime, {}, dataFallback},
        {"relative runtime folder", 0700, QStringLiteral("run"), {}, dataFallback},
        {"no runtime folder", 0700, {}, {}, dataFallback},
        {"no runtime folder, data home set",
         0700,
         {},
         QStringLiteral("/data"),
         QStringLiteral("/data/Corvane/handoff")},
    };
    for (const Case& c : cases) {
        // The same runtime folder is reused, its mode set per case.
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), c.mode), 0);
        // An empty environment, so only the variables a case sets are seen and none of the test
        // process's own.
        QProcessEnvironment environment;
        // An empty value stands for the variable being unset.
        if (!c.runtimeValue.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.runtimeValue);
        if (!c.dataHome.isEmpty())
            environment.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        EXPECT_EQ(SessionHandoff::defaultRoot(home, environment), c.expected) << c.name;
    }
}

} // namespace
