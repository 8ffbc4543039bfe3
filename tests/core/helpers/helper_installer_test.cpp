/*
 * Tests HelperInstaller, which copies the bundled helper tools and their VERSION file into a
 * per-user bin folder, plus its resolve and environment functions. Installer tests lay out a
 * bundle under a temporary root, run installIfNeeded, and check contents, permission bits, inodes
 * and the lines logged in the helpers category, captured by HelpersLogCapture. They cover a fresh
 * install, a rerun that only restores modes, a changed tool replaced with a new inode, and
 * failures that stop at the missing tool. ResolveTest checks where a tool is found: an override
 * variable alone when set, otherwise the install folder before ~/bin. The environment test checks
 * that only PATH is rebuilt.
 */
#include "helpers/helper_installer.h"
#include "helpers/helper_runner.h"

#include "base/error.h"
#include "fake_helpers/fake_helper.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace penlow;

namespace {

/// The lines written to the "helpers" log while it exists.
class HelpersLogCapture {
public:
    // The message handler is a plain function pointer, so the static instance is how it reaches
    // this object; only one capture may live at a time.
    HelpersLogCapture() {
        instance = this;
        m_previous = qInstallMessageHandler(&HelpersLogCapture::handle);
    }
    ~HelpersLogCapture() {
        qInstallMessageHandler(m_previous);
        instance = nullptr;
    }
    // Returns a copy under the lock, since the handler may append from other threads.
    QStringList lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Only messages in the helpers category are kept; everything else is dropped while the capture
    // is installed.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (instance &&
            QLatin1String(context.category) == QLatin1String("com.corvane.penlow.helpers")) {
            std::lock_guard lock(instance->m_mutex);
            instance->m_lines << message;
        }
    }
    static inline HelpersLogCapture* instance = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    QStringList m_lines;
};

// lstat does not follow links, so a symlink reports itself; on failure the expectation records the
// path and a zeroed struct comes back.
struct stat statOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
int modeOf(const QString& path) {
    return statOf(path).st_mode & 07777;
}

// ASSERT_TRUE in a void helper returns from the helper only; the test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class HelperInstallerTest : public ::testing::Test {
protected:
    // Each bundled tool holds "tool <name> v1\n" and VERSION holds "1.0\n", so copies can be told
    // apart by content.
    HelperInstallerTest() {
        QDir().mkpath(bundle);
        for (const QString& name : HelperInstaller::names())
            writeFile(bundle + QLatin1Char('/') + name, "tool " + name.toUtf8() + " v1\n");
        writeFile(bundle + QStringLiteral("/VERSION"), "1.0\n");
    }
    QString installed(const QString& name) const {
        return installer.directory() + QLatin1Char('/') + name;
    }
    // Runs installIfNeeded to completion, rethrowing any failure.
    void install() { test::run(installer.installIfNeeded()); }

    QTemporaryDir root;
    QString bundle = root.path() + QStringLiteral("/share/corvane-penlow/helpers");
    QString support = root.path() + QStringLiteral("/home/.local/share");
    HelperInstaller installer{bundle, support};
};

TEST_F(HelperInstallerTest, AFreshAccountGetsEveryToolWithItsMode) {
    // A 077 umask would create 0700 folders and 0600 files, so the 0755 and 0644 checks show the
    // installer sets modes itself; the old umask is restored after.
    const mode_t umask = ::umask(077);
    HelpersLogCapture log;
    install();
    ::umask(umask);

    EXPECT_EQ(installer.directory(), support + QStringLiteral("/Corvane/bin"));
    EXPECT_EQ(modeOf(installer.directory()), 0755);
    EXPECT_EQ(modeOf(support + QStringLiteral("/Corvane")), 0755);
    QStringList expectedLog;
    for (const QString& name : HelperInstaller::names()) {
        EXPECT_EQ(readFile(installed(name)), "tool " + name.toUtf8() + " v1\n");
        EXPECT_EQ(modeOf(installed(name)), 0755) << name.toStdString();
        expectedLog << QStringLiteral("Installed helper ") + name;
    }
    EXPECT_EQ(readFile(installed(QStringLiteral("VERSION"))), "1.0\n");
    EXPECT_EQ(modeOf(installed(QStringLiteral("VERSION"))), 0644);
    // One "Installed helper" line per tool, in names() order, and none for VERSION.
    EXPECT_EQ(log.lines(), expectedLog);
    EXPECT_EQ(QDir(installer.directory()).entryList(QDir::Files).size(), 6);
}

// Both the tool and the folder are set to 0700 before a second install of unchanged files.
TEST_F(HelperInstallerTest, AnUpToDateInstallRewritesNothingButRestoresModes) {
    install();
    const QString tool = installed(QStringLiteral("claude-accounts"));
    ::chmod(QFile::encodeName(tool).constData(), 0700);
    ::chmod(QFile::encodeName(installer.directory()).constData(), 0700);
    const struct stat before = statOf(tool);

    HelpersLogCapture log;
    install();
    const struct stat after = statOf(tool);
    // Same inode and modification time show the file was not rewritten, yet its mode is back at
    // 0755 and nothing is logged.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(modeOf(tool), 0755);
    EXPECT_EQ(modeOf(installer.directory()), 0755);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(HelperInstallerTest, AChangedToolIsReplacedAtomicallyThroughAFreshTempFile) {
    install();
    const QString tool = installed(QStringLiteral("ai-subs"));
    // Keeps a descriptor on the old copy to check later that its contents were never overwritten.
    const int oldCopy = ::open(QFile::encodeName(tool).constData(), O_RDONLY);
    ASSERT_GE(oldCopy, 0);
    const ino_t oldInode = statOf(tool).st_ino;
    writeFile(bundle + QStringLiteral("/ai-subs"), "tool ai-subs v2\n");
    // A temp file left by a crash, planted as a link to a file it must not touch.
    const QString victim = root.path() + QStringLiteral("/victim");
    // A stale .tmp name is planted as a symlink to this file, and the install must neither write
    // through it nor leave it behind.
    writeFile(victim, "keep me");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(tool + QStringLiteral(".tmp")).constData()),
              0);

    HelpersLogCapture log;
    install();
    EXPECT_EQ(readFile(tool), "tool ai-subs v2\n");
    EXPECT_EQ(modeOf(tool), 0755);
    // A new inode shows the tool was replaced by another file, not written in place.
    EXPECT_NE(statOf(tool).st_ino, oldInode);
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(QFileInfo::exists(tool + QStringLiteral(".tmp")));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Updated helper ai-subs")});

    // Whoever had the old copy open still reads it whole: it was never written over.
    char buffer[64] = {};
    // Reads the old copy through the descriptor opened before the update.
    const ssize_t count = ::pread(oldCopy, buffer, sizeof buffer, 0);
    ::close(oldCopy);
    EXPECT_EQ(QByteArray(buffer, count), "tool ai-subs v1\n");
}

// With no bundle folder the error names the install folder; with one tool missing the install
// stops at it.
TEST_F(HelperInstallerTest, FailuresNameTheFolderAndStopAtTheFailingTool) {
    HelperInstaller bundleless(std::nullopt, support);
    try {
        test::run(bundleless.installIfNeeded());
        ADD_FAILURE() << "installed without bundled helpers";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Helpers could not be installed to ") + support +
                                       QStringLiteral("/Corvane/bin: The app has no bundled "
                                                      "helpers directory."));
    }

    QFile::remove(bundle + QStringLiteral("/claude-accounts"));
    try {
        install();
        ADD_FAILURE() << "installed without claude-accounts";
    } catch (const PenlowError& error) {
        EXPECT_TRUE(error.message().startsWith(HelperInstaller::failure(
            QStringLiteral("Could not read ") + bundle + QStringLiteral("/claude-accounts: "),
            installer.directory())))
            << error.what();
    }
    // Tools before claude-accounts in install order are already copied, while those after it and
    // VERSION are not.
    EXPECT_TRUE(QFileInfo::exists(installed(QStringLiteral("ai-subs-alerts"))));
    EXPECT_FALSE(QFileInfo::exists(installed(QStringLiteral("claude-accounts-serve.py"))));
    EXPECT_FALSE(QFileInfo::exists(installed(QStringLiteral("VERSION"))));
}

TEST_F(HelperInstallerTest, AnInstalledToolIsFoundAndRuns) {
    // Installs the fake helper's script as the real tool, so the resolved path can be run.
    writeFile(bundle + QStringLiteral("/claude-accounts"), test::FakeHelper::script());
    install();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), support);
    // XDG_DATA_HOME set to the support folder makes resolve look in the folder the installer used.
    const auto found = HelperInstaller::resolve(QStringLiteral("claude-accounts"),
                                                QStringLiteral("CLAUDE_ACCOUNTS_BIN"), environment,
                                                root.path() + QStringLiteral("/home"));
    ASSERT_EQ(found, installed(QStringLiteral("claude-accounts")));
    test::ManualClock clock;
    const HelperOutput output = test::run(runHelperProcess(
        *found, {QStringLiteral("whoami")}, HelperInstaller::environment(environment), clock));
    // Exit code 0 shows the installed copy is executable and runs whoami.
    EXPECT_EQ(output.exitCode, 0);
}

class ResolveTest : public ::testing::Test {
protected:
    ResolveTest() {
        QDir().mkpath(home + QStringLiteral("/.local/share/Corvane/bin"));
        QDir().mkpath(home + QStringLiteral("/bin"));
    }
    // Writes a shell stub and gives it the requested permissions, returning its path.
    QString place(const QString& path, QFile::Permissions permissions) {
        writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(path, permissions);
        return path;
    }
    std::optional<QString> resolve(const QProcessEnvironment& environment) const {
        return HelperInstaller::resolve(QStringLiteral("claude-accounts"),
                                        QStringLiteral("CLAUDE_ACCOUNTS_BIN"), environment, home);
    }
    // Readable and executable by the owner, the least a candidate needs here.
    static constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::ExeOwner;

    QTemporaryDir root;
    QString home = root.path() + QStringLiteral("/home");
    QString installedTool = home + QStringLiteral("/.local/share/Corvane/bin/claude-accounts");
    QString homeTool = home + QStringLiteral("/bin/claude-accounts");
};

TEST_F(ResolveTest, AnOverrideIsTheOnlyCandidate) {
    place(installedTool, executable);
    const QString overridden = place(root.path() + QStringLiteral("/mine"), executable);
    const QString plain = place(root.path() + QStringLiteral("/plain"), QFile::ReadOwner);
    QDir().mkpath(root.path() + QStringLiteral("/folder"));
    const struct {
        QString value;
        std::optional<QString> expected;
    } cases[] = {
        {overridden, overridden},  {root.path() + QStringLiteral("/missing"), std::nullopt},
        {plain, std::nullopt},     {root.path() + QStringLiteral("/folder"), std::nullopt},
        {QString(), std::nullopt},
    };
    // A set override is the only candidate: a missing file, a non-executable file, a folder or an
    // empty value give nullopt even though an installed tool exists.
    for (const auto& entry : cases) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("CLAUDE_ACCOUNTS_BIN"), entry.value);
        EXPECT_EQ(resolve(environment), entry.expected) << entry.value.toStdString();
    }
    // Relative overrides come back absolute, so no PATH search can swap the tool.
    const QString workingDirectory = QDir::currentPath();
    // Switches the working directory so the relative value mine resolves against the root, then
    // switches back.
    QDir::setCurrent(root.path());
    QProcessEnvironment relative;
    relative.insert(QStringLiteral("CLAUDE_ACCOUNTS_BIN"), QStringLiteral("mine"));
    EXPECT_EQ(resolve(relative), overridden);
    QDir::setCurrent(workingDirectory);
}

TEST_F(ResolveTest, WithoutAnOverrideTheInstallFolderComesBeforeHomeBin) {
    // With nothing placed, the result depends on whether /usr/local/bin holds the tool on this
    // machine, so the expectation checks that first.
    EXPECT_EQ(resolve(QProcessEnvironment()),
              QFileInfo::exists(QStringLiteral("/usr/local/bin/claude-accounts"))
                  ? std::optional<QString>(QStringLiteral("/usr/local/bin/claude-accounts"))
                  : std::nullopt);
    place(homeTool, executable);
    EXPECT_EQ(resolve(QProcessEnvironment()), homeTool);
    // A non-executable installed copy is skipped and ~/bin still wins; once executable, the
    // install folder comes first.
    place(installedTool, QFile::ReadOwner);
    EXPECT_EQ(resolve(QProcessEnvironment()), homeTool);
    place(installedTool, executable);
    EXPECT_EQ(resolve(QProcessEnvironment()), installedTool);

    // XDG_DATA_HOME moves the install folder; a relative one is ignored.
    QProcessEnvironment environment;
    // An absolute XDG_DATA_HOME moves the install folder to an empty place, so ~/bin is found; the
    // relative one is ignored and the default under ~/.local/share is used again.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/data"));
    EXPECT_EQ(resolve(environment), homeTool);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative/data"));
    EXPECT_EQ(resolve(environment), installedTool);
}

TEST(HelperEnvironmentTest, ReplacesOnlyPath) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/evil"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/member"));
    const QProcessEnvironment result =
        HelperInstaller::environment(environment, QStringLiteral("/data/Corvane/bin"));
    // PATH becomes the install folder, then /usr/bin, /bin, /usr/local/bin and HOME's bin; LANG
    // and HOME pass through unchanged, three keys in all.
    EXPECT_EQ(result.value(QStringLiteral("PATH")),
              QStringLiteral("/data/Corvane/bin:/usr/bin:/bin:/usr/local/bin:/home/member/bin"));
    EXPECT_EQ(result.value(QStringLiteral("LANG")), QStringLiteral("C.UTF-8"));
    EXPECT_EQ(result.keys().size(), 3);

    // Without HOME in the given environment, homeDirectory() supplies both the install folder and
    // the bin entry, and HOME is not added.
    environment.remove(QStringLiteral("HOME"));
    EXPECT_EQ(HelperInstaller::environment(environment).value(QStringLiteral("PATH")),
              HelperInstaller::directory(HelperInstaller::homeDirectory()) +
                  QStringLiteral(":/usr/bin:/bin:/usr/local/bin:") +
                  HelperInstaller::homeDirectory() + QStringLiteral("/bin"));
    EXPECT_FALSE(HelperInstaller::environment(environment).contains(QStringLiteral("HOME")));
}

} // namespace
