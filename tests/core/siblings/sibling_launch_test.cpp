/*
 * Runs the whole path of a sibling app on this machine: a fake sibling program zipped as a bundle,
 * served by the fixture's loopback server, installed and launched by AppLauncher, and started with
 * the member's session, which SessionKeychain keeps in the secret service over the session bus.
 * The fake program writes what it saw at start into a JSON file named by
 * PENLOW_FAKE_SIBLING_RECORD: its arguments, working folder, session ID, standard input, and the
 * session file's content and mode. `recorded` waits for that file, reads it and removes it, so a
 * second launch can be checked the same way.
 */
#include "siblings/app_launcher.h"

#include "installer_fixture.h"
#include "platform/secret_store.h"
#include "platform/workspace.h"
#include "signin/session_keychain.h"
#include "support/manual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace penlow;
using test::ZipItem;

namespace {

/// The whole road on this machine: the fake sibling app, zipped as a bundle,
/// served over loopback, installed by Get, then started with the member's
/// session handed over through the private keyring.
class SiblingLaunchTest : public test::InstallerTest {
protected:
    // The store reaches the secret service over the session bus, so these tests need one running.
    LibsecretStore store;
    test::ManualClock clock{QDateTime::currentDateTimeUtc()};
    SessionKeychain keychain{store, clock};
    QString record = temporary.path() + QStringLiteral("/record.json");
    // The handoff root sits below the temporary folder, so the session files of each run are kept
    // apart.
    QString handoff = temporary.path() + QStringLiteral("/run/handoff");

    void SetUp() override {
        // The skip comes before the base SetUp, so nothing is created when there is no bus.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus with a secret service (scripts/test starts one)";
        test::InstallerTest::SetUp();
        // Tells the fake sibling where to write its record.
        qputenv("PENLOW_FAKE_SIBLING_RECORD", QFile::encodeName(record));
    }
    // Unset again, so later tests in the process do not see it.
    void TearDown() override { qunsetenv("PENLOW_FAKE_SIBLING_RECORD"); }

    AppLauncher launcher() const {
        QProcessEnvironment environment;
        // The launcher's own environment puts the home and data home under the temporary folder.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), places.dataHome);
        // A system data folder that is never made, so entries installed on the machine are not
        // looked at.
        environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           temporary.path() + QStringLiteral("/no-system-data"));
        return AppLauncher::standard(std::make_shared<Workspace>(QStringList{}, environment),
                                     std::make_shared<ZipAppInstaller>(session, places));
    }
    CorvaneApp radio() {
        CorvaneApp app = withDownload(AppRegistry::apps()[1], "/downloads/The%20Velloran.zip");
        // The session is loaded from the keychain for each launch's host, and the session files go
        // to `handoff`, on a manual clock of their own.
        app.argumentsForOrg = AppRegistry::organisationArgumentsAndSessionFile(
            [this](QString host) { return keychain.load(std::move(host)); }, handoff,
            std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc()));
        return app;
    }
    QJsonObject recorded() const {
        // The record may appear only after the launched program has started, so this waits for it.
        EXPECT_TRUE(test::spinUntil([&] { return QFile::exists(record); }));
        QFile file(record);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        // The record is removed, so the next launch's record cannot be mistaken for this one.
        file.remove();
        return object;
    }
};

TEST_F(SiblingLaunchTest, GetInstallsTheAppAndStartsItWithTheSession) {
    // A host no other test or earlier run has used.
    const QString host =
        QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".example");
    // Saved with an expiry 600 seconds past the fixture clock's time.
    test::run(keychain.save(
        MemberSession{QStringLiteral("cses_handoff"), std::nullopt, clock.now().addSecs(600)},
        host));
    QFile program(QStringLiteral(PENLOW_FAKE_SIBLING));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    auto items = test::appBundle("The Velloran.app", QStringLiteral("com.corvane.velloran"),
                                 "velloran", program.readAll());
    // The bundle's last item is stored deflated rather than stored as is.
    items.back().deflate = true;
    serve("/downloads/The%20Velloran.zip", test::buildZip(items));
    const CorvaneApp app = radio();
    const Org org = Org::fromHost(host);
    const AppLauncher launcher = this->launcher();
    // Before the first launch the launcher sees the app as not installed.
    ASSERT_EQ(launcher.state(app).kind, AppLauncher::State::Kind::notInstalled);

    // The first launch downloads and installs, and returns the installation.
    const auto installation = test::run(launcher.launch(app, org));

    const QString entry =
        places.dataHome + QStringLiteral("/applications/com.corvane.velloran.desktop");
    ASSERT_TRUE(installation);
    EXPECT_EQ(installation->application, QUrl::fromLocalFile(entry));
    EXPECT_TRUE(QFile::exists(places.downloads + QStringLiteral("/The Velloran.zip")));
    EXPECT_TRUE(QFile::exists(apps + QStringLiteral("/The Velloran.app/Contents/MacOS/velloran")));
    EXPECT_EQ(launcher.state(app), AppLauncher::State::installed(QUrl::fromLocalFile(entry)));

    const QJsonObject first = recorded();
    QStringList argv;
    for (const auto& value : first[QStringLiteral("argv")].toArray())
        argv << value.toString();
    // Exactly four arguments: the org flag and address, then the session-file flag and path.
    ASSERT_EQ(argv.size(), 4);
    EXPECT_EQ(argv.first(3),
              (QStringList{QStringLiteral("--org"), QStringLiteral("https://") + host,
                           QStringLiteral("--session-file")}));
    EXPECT_EQ(QFileInfo(argv[3]).path(), handoff);
    // The session file the sibling found was readable by its owner only.
    EXPECT_EQ(first[QStringLiteral("sessionFileMode")].toInt(), 0600);
    EXPECT_EQ(
        QJsonDocument::fromJson(first[QStringLiteral("sessionFile")].toString().toUtf8()).object(),
        (QJsonObject{{QStringLiteral("token"), QStringLiteral("cses_handoff")},
                     {QStringLiteral("org_host"), host}}));
    EXPECT_EQ(first[QStringLiteral("cwd")].toString(), home);
    // The sibling runs in a session of its own, not in the test's.
    EXPECT_NE(first[QStringLiteral("sid")].toInt(), ::getsid(0));
    // Its standard input is the null device.
    EXPECT_TRUE(first[QStringLiteral("nullStdin")].toBool());

    // A second click opens the installed copy: no download, a new file.
    const std::size_t requests = server.requestCount();
    // A launch of the installed app returns no installation.
    EXPECT_FALSE(test::run(launcher.launch(app, org)));
    const QJsonObject second = recorded();
    EXPECT_EQ(server.requestCount(), requests);
    const QString secondFile = second[QStringLiteral("argv")].toArray()[3].toString();
    // Each launch writes a new session file.
    EXPECT_NE(secondFile, argv[3]);
    test::run(keychain.remove(host));
}

} // namespace
