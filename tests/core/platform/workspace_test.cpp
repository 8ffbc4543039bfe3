/*
 * Exercises Workspace, which finds an application's desktop entry in a user data folder and the
 * XDG data folders and starts the program it names. The fixture builds a throwaway tree inside a
 * temporary directory. It hands each Workspace a private environment holding only HOME and
 * XDG_DATA_DIRS, so the host's own settings never steer a lookup. Launch tests copy in a fake
 * sibling program and read back, through recorded(), the JSON it writes to the file named by
 * PENLOW_FAKE_SIBLING_RECORD. Lookup tests compare the entry path the workspace returns.
 */
#include "platform/workspace.h"

#include "base/error.h"
#include "platform/desktop_entry.h"
#include "support/coroutine_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace penlow;

namespace {

class WorkspaceTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    // Every path here is built from temporary.path(), so temporary must stay the first member;
    // members are initialized in declaration order.
    QString home = temporary.path() + QStringLiteral("/home");
    QString userData = home + QStringLiteral("/.local/share");
    QString systemData = temporary.path() + QStringLiteral("/usr/share");
    QString flatpakData = temporary.path() + QStringLiteral("/flatpak/exports/share");
    QString bin = temporary.path() + QStringLiteral("/bin");
    QString record = temporary.path() + QStringLiteral("/record.json");

    // A fresh Workspace is built for each call. Its search folders are only bin, which is how the
    // bare names "fake" and "not-there" in Exec and TryExec resolve or fail in the cases below.
    Workspace workspace() const {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home);
        // System comes before flatpak here, which with the user folder gives the lookup order that
        // the case table's found index counts in.
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), systemData + u':' + flatpakData);
        return Workspace({bin}, environment);
    }
    // Only home and bin are made up front; the data folders appear when write() creates an entry's
    // parent folders.
    void SetUp() override {
        for (const QString& folder : {home, bin})
            ASSERT_TRUE(QDir().mkpath(folder));
        // The record path is set before any launch and removed in TearDown, so it does not leak
        // into later tests.
        qputenv("PENLOW_FAKE_SIBLING_RECORD", QFile::encodeName(record));
    }
    void TearDown() override { qunsetenv("PENLOW_FAKE_SIBLING_RECORD"); }

    // Truncate makes a rewrite replace an entry in the case loops instead of appending to it.
    // ASSERT in a void helper returns from the helper only, not from the test.
    static void write(const QString& path, const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QString entryIn(const QString& data) const {
        return data + QStringLiteral("/applications/com.corvane.test.desktop");
    }
    /// The fake sibling copied to `path`.
    static void installFake(const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(QStringLiteral(PENLOW_FAKE_SIBLING), path));
    }
    /// What the fake sibling recorded, once it has.
    QJsonObject recorded() const {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. If the file never appears, an empty object comes back and the caller's checks
        // fail.
        EXPECT_TRUE(test::spinUntil([&] { return QFile::exists(record); }));
        QFile file(record);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // The tests compare this list with the passed arguments alone, so the recorded argv holds no
    // program name.
    static QStringList argvOf(const QJsonObject& record) {
        QStringList argv;
        for (const auto& value : record[QStringLiteral("argv")].toArray())
            argv << value.toString();
        return argv;
    }
};

// Each case wipes all three places, then writes only the non-empty texts. For example, "a hidden
// user entry hides the system's" expects nothing even though the system copy is valid: only the
// first entry found counts.
TEST_F(WorkspaceTest, TheFirstEntryFoundDecidesWhetherAnAppIsInstalled) {
    const QString program = bin + QStringLiteral("/fake");
    installFake(program);
    const QByteArray valid = "[Desktop Entry]\nType=Application\nName=Test\nExec=fake\n";
    struct Case {
        const char* name;
        QByteArray user;    // empty: no user entry
        QByteArray system;  // empty: no system entry
        QByteArray flatpak; // empty: no flatpak entry
        int found;          // 0 none, 1 user, 2 system, 3 flatpak
    } cases[] = {
        {"nothing anywhere", {}, {}, {}, 0},
        {"a packaged copy", {}, valid, {}, 2},
        {"a flatpak copy", {}, {}, valid, 3},
        {"the user's entry shadows the system's", valid, valid, {}, 1},
        {"a hidden user entry hides the system's", valid + "Hidden=true\n", valid, {}, 0},
        {"a link is no application", "[Desktop Entry]\nType=Link\nName=T\nURL=x\n", {}, {}, 0},
        {"a missing TryExec program", valid + "TryExec=/nowhere/fake\n", valid, {}, 0},
        {"a TryExec name found in the search path", valid + "TryExec=fake\n", {}, {}, 1},
        {"a TryExec name found nowhere", valid + "TryExec=not-there\n", {}, {}, 0},
        {"a TryExec path to the program", valid + "TryExec=" + program.toUtf8() + "\n", {}, {}, 1},
        {"no entry group", "Type=Application\n", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString places[] = {entryIn(userData), entryIn(systemData), entryIn(flatpakData)};
        const QByteArray* texts[] = {&c.user, &c.system, &c.flatpak};
        // Removing first keeps files from the previous case from being seen.
        for (int i = 0; i < 3; ++i) {
            QFile::remove(places[i]);
            if (!texts[i]->isEmpty())
                write(places[i], *texts[i]);
        }
        const auto entry = workspace().applicationEntry(QStringLiteral("com.corvane.test"));
        // gtest evaluates the streamed message only when the expectation fails, which is when
        // entry holds a value, so the dereference is reached only then.
        if (c.found == 0)
            EXPECT_FALSE(entry) << entry->toStdString();
        else
            EXPECT_EQ(entry, places[c.found - 1]);
    }
}

// The path holds quotes, a dollar, percent signs, a backslash, a backtick and spaces.
// DesktopEntry::application must escape them all, so that reading the entry back yields exactly
// that one word.
TEST_F(WorkspaceTest, AnExecLineRoundTripsAnOddPathAndStartsTheAppApart) {
    const QString program =
        temporary.path() +
        QStringLiteral("/odd \"dir\" $HOME 100%f %% back\\slash `tick`/fake app");
    installFake(program);
    const QString entry = entryIn(userData);
    write(entry, DesktopEntry::application(QStringLiteral("Odd"), program));
    EXPECT_EQ(DesktopEntry::read(entry).command, QStringList{program});
    EXPECT_EQ(workspace().applicationEntry(QStringLiteral("com.corvane.test")), entry);

    // The literal "%u" passed as an argument must arrive untouched, not be expanded like a field
    // code.
    const QStringList arguments{QStringLiteral("--org"), QStringLiteral("https://acme.example"),
                                QStringLiteral("two words"), QStringLiteral("%u")};
    // A descriptor this process left inheritable does not reach the app.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The descriptor stays open across the launch and is closed only after it.
    workspace().openApplication(entry, arguments);
    ::close(leaked);
    const QJsonObject started = recorded();
    EXPECT_EQ(started[QStringLiteral("descriptors")].toInt(), 0);
    EXPECT_EQ(argvOf(started), arguments);
    // The entry has no Path key, so the app is expected to start in home.
    EXPECT_EQ(started[QStringLiteral("cwd")].toString(), home);
    // A session id different from the test's shows the app was put in a session of its own.
    EXPECT_NE(started[QStringLiteral("sid")].toInt(), ::getsid(0));
    EXPECT_TRUE(started[QStringLiteral("nullStdin")].toBool());
}

TEST_F(WorkspaceTest, TheAppStartsWithNoSignalIgnoredOrBlocked) {
    const QString program = bin + QStringLiteral("/fake");
    installFake(program);
    const QString entry = entryIn(userData);
    write(entry, DesktopEntry::application(QStringLiteral("Fake"), program));
    // The launching thread ignores SIGPIPE and blocks SIGUSR1, as a program
    // that writes to sockets and waits for signals might.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    workspace().openApplication(entry, {});
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);

    const QJsonObject started = recorded();
    // All-zero masks mean the child reset the ignored SIGPIPE and the inherited SIGUSR1 block.
    EXPECT_EQ(started[QStringLiteral("ignoredSignals")].toString(),
              QStringLiteral("0000000000000000"));
    EXPECT_EQ(started[QStringLiteral("blockedSignals")].toString(),
              QStringLiteral("0000000000000000"));
}

// %U, %i and %c vanish, %% becomes %, and the quotes group two words into one argument. The passed
// arguments go after the Exec line's own arguments rather than where %U stood. Path becomes the
// working folder.
TEST_F(WorkspaceTest, FieldCodesGoAndPathIsTheWorkingFolder) {
    installFake(bin + QStringLiteral("/fake"));
    const QString folder = temporary.path() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString entry = entryIn(userData);
    write(entry, "[Desktop Entry]\nType=Application\nName=T\nPath=" + folder.toUtf8() +
                     "\nExec=fake %U --rate=100%% %i \"quoted arg\" %c\n");
    workspace().openApplication(entry, {QStringLiteral("--org"), QStringLiteral("x")});
    const QJsonObject started = recorded();
    EXPECT_EQ(argvOf(started),
              (QStringList{QStringLiteral("--rate=100%"), QStringLiteral("quoted arg"),
                           QStringLiteral("--org"), QStringLiteral("x")}));
    EXPECT_EQ(started[QStringLiteral("cwd")].toString(), folder);
}

// plain exists but is not executable, giving Permission denied. A missing working folder is
// reported against the program with No such file or directory.
TEST_F(WorkspaceTest, AProgramThatCannotStartIsAnError) {
    const QString plain = bin + QStringLiteral("/plain");
    write(plain, "not a program");
    struct Case {
        const char* name;
        QByteArray exec;
        QByteArray extra;
        QString message;
    } cases[] = {
        {"missing program",
         "/nowhere/app",
         {},
         QStringLiteral("Could not start /nowhere/app: No such file or directory.")},
        {"missing program name",
         "not-there",
         {},
         QStringLiteral("Could not start not-there: No such file or directory.")},
        {"not executable",
         plain.toUtf8(),
         {},
         QStringLiteral("Could not start ") + plain + QStringLiteral(": Permission denied.")},
        {"missing working folder", plain.toUtf8(), "Path=/nowhere\n",
         QStringLiteral("Could not start ") + plain +
             QStringLiteral(": No such file or directory.")},
    };
    const QString entry = entryIn(userData);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(entry, "[Desktop Entry]\nType=Application\nName=T\nExec=" + c.exec + "\n" + c.extra);
        try {
            workspace().openApplication(entry, {});
            // Reached only if openApplication returned without throwing.
            ADD_FAILURE() << "started";
        } catch (const PenlowError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // No case may have left a record behind.
    EXPECT_FALSE(QFile::exists(record));
}

} // namespace
