/*
 * Tests TunnelLog::openablePath, which turns a log path from the helper into a file the program
 * may open. It resolves "~/" against the home folder it is given, along with ".." and links, and
 * returns the resolved path only for plain files that nobody may execute. The fixture builds that
 * home folder in a temporary directory: a log file, a script executable by everyone, a file
 * executable only by others, a launcher file, a folder and links to three of them. A second test
 * captures the log output and checks that a refusal is logged once under the infra category.
 */
#include "infra/tunnel_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace penlow;

namespace {

// A home folder with one file or folder of each kind a helper could name.
class TunnelLogTest : public ::testing::Test {
protected:
    TunnelLogTest() {
        // Also creates "logs", into which the files below are written.
        QDir(home()).mkpath(QStringLiteral("logs/folder"));
        // Permissions rw-r--r--: no execute bit for anyone, so this is the one file that may open.
        write(QStringLiteral("logs/tunnel.log"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        write(QStringLiteral("logs/run.sh"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Only others may execute it, and that alone is enough for a refusal.
        write(QStringLiteral("logs/other-exec.log"),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOther);
        // No execute bit is set here, yet the launcher is still refused, as is a link to it.
        write(QStringLiteral("logs/app.desktop"), QFile::ReadOwner | QFile::WriteOwner);
        QFile::link(home() + QStringLiteral("/logs/run.sh"),
                    home() + QStringLiteral("/logs/link-to-script.log"));
        QFile::link(home() + QStringLiteral("/logs/app.desktop"),
                    home() + QStringLiteral("/logs/link-to-launcher.log"));
        QFile::link(home() + QStringLiteral("/logs/tunnel.log"),
                    home() + QStringLiteral("/logs/link-to-log"));
    }

    QString home() const { return scratch.path(); }
    // Permissions are set after closing, so the write itself is not blocked by them.
    void write(const QString& name, QFile::Permissions permissions) {
        QFile file(home() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    }

    QTemporaryDir scratch;
};

TEST_F(TunnelLogTest, OpensOnlyPlainFilesNobodyMayExecute) {
    const QString log = home() + QStringLiteral("/logs/tunnel.log");
    struct Case {
        QString path;
        std::optional<QString> opened;
    };
    // Refused besides the executables: a folder, "~" alone, a missing file, a relative path,
    // another user's "~name" form and an empty path.
    const Case cases[] = {
        {QStringLiteral("~/logs/tunnel.log"), log},
        {home() + QStringLiteral("/logs/../logs/tunnel.log"), log},
        // A link is followed to the file it names, and that file is opened.
        {QStringLiteral("~/logs/link-to-log"), log},
        {QStringLiteral("~/logs/run.sh"), std::nullopt},
        {QStringLiteral("~/logs/other-exec.log"), std::nullopt},
        {QStringLiteral("~/logs/link-to-script.log"), std::nullopt},
        {QStringLiteral("~/logs/link-to-launcher.log"), std::nullopt},
        {QStringLiteral("~/logs/app.desktop"), std::nullopt},
        {QStringLiteral("~/logs/folder"), std::nullopt},
        {QStringLiteral("~"), std::nullopt},
        {QStringLiteral("~/logs/missing.log"), std::nullopt},
        {QStringLiteral("logs/tunnel.log"), std::nullopt},
        {QStringLiteral("~someone/logs/tunnel.log"), std::nullopt},
        {QString(), std::nullopt},
    };
    // The home folder is passed in, so "~" resolves inside the scratch directory, not the real
    // home.
    for (const Case& c : cases)
        EXPECT_EQ(TunnelLog::openablePath(c.path, home()), c.opened) << c.path.toStdString();
}

TEST_F(TunnelLogTest, ARefusalIsLoggedUnderTheInfraCategory) {
    // Static because the handler must be a lambda without captures to convert to a plain function
    // pointer.
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            messages.append(QString::fromLatin1(context.category) + u' ' + message);
        });
    TunnelLog::openablePath(QStringLiteral("~/logs/run.sh"), home());
    // The earlier handler is restored before the assertions, so a failing check still logs
    // normally.
    qInstallMessageHandler(previous);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("com.corvane.penlow.infra ")));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("may be executed")));
}

} // namespace
