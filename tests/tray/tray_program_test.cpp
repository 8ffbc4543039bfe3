#include "support/coroutine_runner.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace penlow::test {
namespace {

class TrayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs the private display and bus of scripts/test";
        environment = QProcessEnvironment::systemEnvironment();
        // The program's settings, data and keyring items stay in the test's
        // own home.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QString::fromLatin1(name),
                               home.filePath(QString::fromLatin1(name).toLower()));
        environment.insert(QStringLiteral("HOME"), home.path());
    }

    void TearDown() override {
        for (QProcess* process : {&program, &watcher}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    void startWatcher() {
        watcher.start(QStringLiteral(PENLOW_FAKE_SNI_WATCHER), {});
        ASSERT_TRUE(watcher.waitForReadyRead(10000));
        ASSERT_EQ(watcher.readLine().trimmed(), "ready");
    }
    void startProgram() {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(PENLOW_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
    }
    /// The item the program registered with the watcher: service and path.
    std::pair<QString, QString> registeredItem() {
        QByteArray line;
        EXPECT_TRUE(spinUntil(
            [&] {
                line += watcher.readAll();
                return line.contains('\n');
            },
            std::chrono::seconds(20)));
        const QString item = QString::fromUtf8(line).trimmed().section(QLatin1Char(' '), 1);
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        return {item.left(slash), item.mid(slash)};
    }
    /// Visible windows titled exactly "Corvane".
    static QStringList corvaneWindows() {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^Corvane$")});
        search.waitForFinished();
        return QString::fromLocal8Bit(search.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static bool waitForWindows(qsizetype count) {
        return spinUntil([&] { return corvaneWindows().size() == count; },
                         std::chrono::seconds(20));
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    QProcess watcher;
    QProcess program;
};

TEST_F(TrayProgramTest, ItemActivatesThePopoverAndItsMenuQuits) {
    startWatcher();
    startProgram();
    const auto [service, path] = registeredItem();
    ASSERT_FALSE(service.isEmpty());
    QDBusInterface item(service, path, QStringLiteral("org.kde.StatusNotifierItem"));
    ASSERT_TRUE(item.isValid()) << item.lastError().message().toStdString();
    EXPECT_EQ(item.property("Title").toString(), QStringLiteral("Corvane"));
    EXPECT_TRUE(corvaneWindows().isEmpty());

    item.call(QStringLiteral("Activate"), 200, 10);
    EXPECT_TRUE(waitForWindows(1));
    item.call(QStringLiteral("Activate"), 200, 10);
    EXPECT_TRUE(waitForWindows(0));

    // The tray menu's "Quit" through the desktop's menu protocol.
    const QString menu = qvariant_cast<QDBusObjectPath>(item.property("Menu")).path();
    ASSERT_FALSE(menu.isEmpty());
    QProcess layout;
    layout.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=") + service, menu,
                  QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                  QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
    ASSERT_TRUE(layout.waitForFinished());
    const QString text = QString::fromLocal8Bit(layout.readAllStandardOutput());
    QString quitID;
    const QRegularExpression entry(QStringLiteral("int32 (\\d+)"));
    auto matches = entry.globalMatch(text);
    QList<QRegularExpressionMatch> found;
    while (matches.hasNext())
        found << matches.next();
    for (qsizetype i = 0; i < found.size(); ++i) {
        const qsizetype end = i + 1 < found.size() ? found[i + 1].capturedStart() : text.size();
        if (text.mid(found[i].capturedEnd(), end - found[i].capturedEnd())
                .contains(QStringLiteral("\"Quit\"")))
            quitID = found[i].captured(1);
    }
    ASSERT_FALSE(quitID.isEmpty()) << text.toStdString();
    QProcess click;
    click.setProcessChannelMode(QProcess::MergedChannels);
    click.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=") + service, menu,
                 QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("int32:") + quitID,
                 QStringLiteral("string:clicked"), QStringLiteral("variant:int32:0"),
                 QStringLiteral("uint32:0")});
    ASSERT_TRUE(click.waitForFinished());
    ASSERT_TRUE(program.waitForFinished(20000)) << quitID.toStdString() << " " << menu.toStdString()
                                                << " " << click.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(TrayProgramTest, WithoutATrayTheWindowShowsAndASecondStartLeavesOne) {
    startProgram();
    ASSERT_TRUE(waitForWindows(1));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(PENLOW_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(corvaneWindows().size(), 1);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
} // namespace penlow::test
