#include "base/error.h"
#include "platform/secret_store.h"
#include "server/error_presentation.h"
#include "signin/session_keychain.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace penlow;

// A locked keyring cannot be unlocked again without a prompt, so these tests
// never lock the shared one: they start a gnome-keyring of their own on a bus
// of their own, lock its default collection and run the store in a child
// process pointed at that bus (libsecret keeps its first connection for the
// life of the process).

namespace {

const QString storedHost = QStringLiteral("locked.example");
const QString childVariable = QStringLiteral("PENLOW_LOCKED_KEYRING_CHILD");
const QString refusalLine = QStringLiteral("Your saved sign-in could not be opened — unlock your "
                                           "login keyring, allow Corvane Penlow access, and sign "
                                           "in again.");

// --- The child: every operation on the locked keyring ----------------------

template <typename T> void expectLocked(QCoro::Task<T> task, const char* operation) {
    SCOPED_TRACE(operation);
    try {
        test::run(std::move(task));
        ADD_FAILURE() << "succeeded on a locked keyring";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.kind(), SecretStoreError::Kind::locked)
            << error.localizedDescription().toStdString();
    }
}

// The text shown to the member is the keyring line, and the details keep the
// operation and the code.
template <typename T>
void expectRefused(QCoro::Task<T> task, const char* operation, const QString& detailStart) {
    SCOPED_TRACE(operation);
    try {
        test::run(std::move(task));
        ADD_FAILURE() << "succeeded on a locked keyring";
    } catch (const PenlowError& error) {
        const ErrorPresentation shown(error);
        EXPECT_EQ(shown.humanLine(), refusalLine);
        EXPECT_TRUE(shown.detailLine().startsWith(detailStart)) << shown.detailLine().toStdString();
    }
}

TEST(LockedKeyringChild, EveryOperationIsRefusedAsLocked) {
    if (qEnvironmentVariableIsEmpty(childVariable.toUtf8().constData()))
        GTEST_SKIP() << "runs only as the child of LockedKeyring";
    const QString service = SessionKeychain::service();
    const QString newHost = QStringLiteral("new.example");

    LibsecretStore store;
    expectLocked(store.read(service, storedHost), "read");
    expectLocked(store.write(service, storedHost, QStringLiteral("l"), "x"), "write existing");
    expectLocked(store.write(service, newHost, QStringLiteral("l"), "x"), "write new");
    expectLocked(store.remove(service, storedHost), "remove");
    expectLocked(store.accounts(service), "accounts");

    test::ManualClock clock;
    const SessionKeychain keychain(store, clock);
    const MemberSession session{QStringLiteral("cses_new"), std::nullopt,
                                clock.now().addSecs(3600)};
    const QString sessionRefusal = QStringLiteral("Secret store refused the session (");
    expectRefused(keychain.load(storedHost), "load", sessionRefusal);
    expectRefused(keychain.save(session, storedHost), "save existing", sessionRefusal);
    expectRefused(keychain.save(session, newHost), "save new", sessionRefusal);
    expectRefused(keychain.remove(storedHost), "remove", sessionRefusal);
    expectRefused(keychain.hosts(), "hosts",
                  QStringLiteral("Secret store refused the organisation list ("));
    // Requests go out as "not signed in" instead of asking to unlock.
    EXPECT_EQ(test::run(keychain.tokenProvider(storedHost)()), QString());
}

// --- The parent: a private bus and keyring ----------------------------------

class LockedKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsEmpty(childVariable.toUtf8().constData()))
            GTEST_SKIP() << "the child only runs LockedKeyringChild";
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"home", "run", "data", "config", "cache"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_NO_FATAL_FAILURE(startBus());

        environment = QProcessEnvironment::systemEnvironment();
        // Nothing of the shared bus, keyring or display may reach the clients.
        for (const char* name : {"GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK", "DISPLAY",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));

        ASSERT_NO_FATAL_FAILURE(startKeyring());
    }

    void TearDown() override {
        for (QProcess* process : {&monitor, &keyring, &bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    void startBus() {
        busAddress = test::startPrivateBus(bus, dir);
        ASSERT_FALSE(busAddress.isEmpty());
    }

    // Started like the shared one: with a password on stdin and an empty data
    // directory it creates the "login" keyring, unlocked, as the default.
    void startKeyring() {
        keyring.setProcessEnvironment(environment);
        keyring.setProcessChannelMode(QProcess::MergedChannels);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring.waitForStarted(5000));
        keyring.write("penlow-test");
        // Nothing here runs an event loop that would flush the pipe.
        ASSERT_TRUE(keyring.waitForBytesWritten(5000));
        keyring.closeWriteChannel();
        const QDeadlineTimer deadline(30000);
        while (!defaultCollectionLocked().has_value()) {
            ASSERT_FALSE(deadline.hasExpired())
                << "the private keyring did not start: " << keyring.readAll().toStdString();
            ASSERT_EQ(keyring.state(), QProcess::Running) << keyring.readAll().toStdString();
            QThread::msleep(100);
        }
        ASSERT_EQ(defaultCollectionLocked(), false);
    }

    // Whether the default collection is locked; none while the service is not up.
    std::optional<bool> defaultCollectionLocked() {
        const auto reply = dbusSend({QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                     QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                     QStringLiteral("string:org.freedesktop.Secret.Collection"),
                                     QStringLiteral("string:Locked")});
        if (!reply)
            return std::nullopt;
        return reply->contains("boolean true");
    }

    // A method call to the secret service on the private bus; its printed
    // reply, or none when it failed.
    std::optional<QByteArray>
    dbusSend(QStringList arguments,
             const QString& destination = QStringLiteral("org.freedesktop.secrets")) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        arguments.prepend(QStringLiteral("--dest=") + destination);
        arguments.prepend(QStringLiteral("--print-reply"));
        arguments.prepend(QStringLiteral("--session"));
        tool.start(QStringLiteral("dbus-send"), arguments);
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    bool secretToolStore(const QString& account, const QByteArray& secret) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=stored"),
                    QStringLiteral("service"), SessionKeychain::service(),
                    QStringLiteral("account"), account});
        tool.write(secret);
        tool.closeWriteChannel();
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    }

    // Everything said on the bus from now on.
    void startMonitor() {
        monitor.setProcessEnvironment(environment);
        monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});
        ASSERT_TRUE(monitor.waitForStarted(5000));
        // It says nothing until it has become a monitor (its own NameLost/NameAcquired).
        ASSERT_TRUE(monitor.waitForReadyRead(10000));
        monitored = monitor.readAllStandardOutput();
    }

    // What the monitor saw up to a marker call made now: the bus hands it
    // messages in order, so everything earlier has then arrived.
    QByteArray monitoredUntilNow() {
        const QByteArray marker = "penlow.monitor.flush";
        dbusSend({QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                  QStringLiteral("string:") + QString::fromLatin1(marker)},
                 QStringLiteral("org.freedesktop.DBus"));
        const QDeadlineTimer deadline(10000);
        while (!monitored.contains(marker) && !deadline.hasExpired()) {
            monitor.waitForReadyRead(1000);
            monitored += monitor.readAllStandardOutput();
        }
        EXPECT_TRUE(monitored.contains(marker)) << "the bus monitor fell silent";
        return monitored;
    }

    QTemporaryDir dir{QStringLiteral("/tmp/penlow-lock-XXXXXX")};
    QProcess bus;
    QProcess keyring;
    QProcess monitor;
    QString busAddress;
    QProcessEnvironment environment;
    QByteArray monitored;
};

TEST_F(LockedKeyring, RefusesEveryOperationAtOnceAndNeverAsksToUnlock) {
    ASSERT_TRUE(secretToolStore(storedHost, R"({"token":"cses_stored","expiresAt":2000000000})"));
    ASSERT_NO_FATAL_FAILURE(startMonitor());
    // Locking needs no prompt; unlocking would.
    const auto locked = dbusSend({QStringLiteral("/org/freedesktop/secrets"),
                                  QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                  QStringLiteral("array:objpath:/org/freedesktop/secrets/"
                                                 "collection/login")});
    ASSERT_TRUE(locked);
    ASSERT_EQ(defaultCollectionLocked(), true);

    // No prompter owns its name on this bus: a prompt would fail, not hang,
    // so the bus traffic is what tells whether one was asked for.
    QProcess child;
    QProcessEnvironment childEnvironment = environment;
    childEnvironment.insert(childVariable, QStringLiteral("1"));
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LockedKeyringChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    const QByteArray traffic = monitoredUntilNow();
    EXPECT_TRUE(traffic.contains("member=SearchItems")) << "the monitor saw no store call";
    // Signs of an unlock asked for, or of a write into the locked keyring.
    QStringList asked;
    for (const char* sign :
         {"member=Unlock", "/org/freedesktop/secrets/prompt/", "org.freedesktop.Secret.Prompt",
          "SystemPrompter", "member=CreateItem"}) {
        if (traffic.contains(sign))
            asked.push_back(QString::fromLatin1(sign));
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral(", ")).toStdString()
                                 << " on the bus:\n"
                                 << traffic.toStdString();

    // Refused means untouched: the item is still there, still locked.
    const auto found =
        dbusSend({QStringLiteral("/org/freedesktop/secrets"),
                  QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                  QStringLiteral("dict:string:string:service,") + SessionKeychain::service() +
                      QStringLiteral(",account,") + storedHost});
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->contains("/org/freedesktop/secrets/collection/login/"))
        << found->toStdString();
    EXPECT_EQ(defaultCollectionLocked(), true);
}

} // namespace
