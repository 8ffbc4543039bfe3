/*
 * Tests LibsecretStore against a Secret Service on the session bus. Bytes round-trip, a rewrite
 * replaces, each account is listed once, and services stay apart. Two tests rerun this binary as a
 * child with a gtest filter and a chosen environment. In one, the child is pointed at a private
 * bus with no secret service, or at a socket that does not exist, and must get unavailable errors.
 * In the other, the child reaches the keyring through xdg-dbus-proxy, which blocks deletion while
 * two older items exist for the account, and its write must still succeed.
 */
#include "platform/secret_store.h"

#include "core/signin/keyring_fixture.h"
#include "support/coroutine_runner.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// Items are looked up by this service together with an account.
const QString service = QStringLiteral("com.corvane.penlow.test");

// A random account each time keeps items left in the keyring by earlier runs from colliding.
QString freshAccount() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a session bus address there is nothing to talk to, so the test is skipped rather
        // than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: no session bus with a secret "
                            "service to test against (scripts/test starts one)";
    }
    LibsecretStore store;
};

TEST_F(SecretStoreTest, BytesRoundTripAndEachAccountIsListedOnce) {
    const QString first = freshAccount();
    const QString second = freshAccount();
    // Bytes that are not plain text check that the store returns exactly what it was given.
    const QByteArray bytes("{\"k\":\"v\\u0000\"}\n\xc3\xa9", 17);
    test::run(store.write(service, first, QStringLiteral("first"), bytes));
    test::run(store.write(service, second, QStringLiteral("second"), "two"));
    // A second write to the same account replaces the first: the read gives "three", and the
    // account is still listed only once.
    test::run(store.write(service, second, QStringLiteral("second"), "three"));

    EXPECT_EQ(test::run(store.read(service, first)), bytes);
    EXPECT_EQ(test::run(store.read(service, second)), QByteArray("three"));
    // An unknown account reads as nullopt, not as an error.
    EXPECT_EQ(test::run(store.read(service, freshAccount())), std::nullopt);
    // Another service's items stay apart.
    EXPECT_EQ(test::run(store.read(service + QStringLiteral(".other"), first)), std::nullopt);

    const QStringList accounts = test::run(store.accounts(service));
    EXPECT_EQ(accounts.count(first), 1);
    EXPECT_EQ(accounts.count(second), 1);

    test::run(store.remove(service, first));
    test::run(store.remove(service, second));
    EXPECT_FALSE(test::run(store.accounts(service)).contains(first));
}

// Runs in a child process only, on the bus address the parent chose.
TEST(SecretStoreChild, ReportsTheServiceUnavailable) {
    if (qEnvironmentVariableIsEmpty("PENLOW_SECRET_STORE_CHILD"))
        GTEST_SKIP() << "runs only as the child of SecretStoreAbsent";
    LibsecretStore store;
    // Each of the four operations must throw SecretStoreError of kind unavailable. Success adds a
    // failure, and any other exception escapes the catch and fails the test.
    for (int operation = 0; operation < 4; ++operation) {
        try {
            switch (operation) {
            case 0:
                test::run(store.read(service, QStringLiteral("a")));
                break;
            case 1:
                test::run(store.write(service, QStringLiteral("a"), QStringLiteral("l"), "x"));
                break;
            case 2:
                test::run(store.remove(service, QStringLiteral("a")));
                break;
            default:
                test::run(store.accounts(service));
                break;
            }
            ADD_FAILURE() << "operation " << operation << " succeeded";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.kind(), SecretStoreError::Kind::unavailable)
                << error.localizedDescription().toStdString();
        }
    }
}

TEST(SecretStoreAbsent, NoBusOrNoServiceIsAnErrorNotAHang) {
    QTemporaryDir dir;
    // A bus of our own with no secret service and nothing to activate.
    QProcess bus;
    const QString busAddress = test::startPrivateBus(bus, dir);
    ASSERT_FALSE(busAddress.isEmpty());

    // The private bus has no secret service; the second address names a socket that was never
    // created. Each gets a fresh child process with its own environment.
    for (const QString& address :
         {busAddress, QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus"))}) {
        SCOPED_TRACE(address.toStdString());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("PENLOW_SECRET_STORE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SecretStoreChild.*")});
        // The 60-second limit turns a hang into a failure.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit code 0 alone would also pass when the child skipped, so the output must show one
        // passed test.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
    bus.terminate();
    bus.waitForFinished(5000);
}

// A copy the service will not delete: a write that replaced the kept item
// has happened, and says so. The child reaches the shared keyring through a
// filtering bus proxy that refuses every item deletion (libsecret keeps its
// first connection for the life of the process, so the store runs there).
const char* copiesAccountVariable = "PENLOW_SECRET_STORE_COPIES_ACCOUNT";

// Runs under a proxy that refuses deletions. The write must not throw, and a read must then return
// the new value.
TEST(SecretStoreCopiesChild, AWriteWhoseCopyCannotGoSucceeds) {
    const QString account = qEnvironmentVariable(copiesAccountVariable);
    if (account.isEmpty())
        GTEST_SKIP() << "runs only as the child of SecretStoreCopies";
    LibsecretStore store;
    try {
        test::run(store.write(service, account, QStringLiteral("copies"), "new"));
    } catch (const SecretStoreError& error) {
        FAIL() << "the write was reported as failed: "
               << error.localizedDescription().toStdString();
    }
    EXPECT_EQ(test::run(store.read(service, account)), QByteArray("new"));
}

// KeyringTest supplies secretTool, used below to plant items outside the store.
class SecretStoreCopies : public test::KeyringTest {};

TEST_F(SecretStoreCopies, ACopyThatCannotBeDeletedIsLeftAndTheWriteSucceeds) {
    const QString proxyTool = QStandardPaths::findExecutable(QStringLiteral("xdg-dbus-proxy"));
    ASSERT_FALSE(proxyTool.isEmpty()) << "xdg-dbus-proxy is missing (scripts/setup-deps)";
    const QString account = freshAccount();
    // Two items for one account, as another tool may leave them.
    for (const char* copy : {"1", "2"})
        ASSERT_TRUE(secretTool({QStringLiteral("store"), QStringLiteral("--label=copy"),
                                QStringLiteral("service"), service, QStringLiteral("account"),
                                account, QStringLiteral("copy"), QString::fromLatin1(copy)},
                               QByteArray("old-") + copy));

    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("proxy"));
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::MergedChannels);
    const QString secrets = QStringLiteral("--call=org.freedesktop.secrets=");
    // Only the listed Secret Service calls pass through. Item.Delete is not among them, so every
    // deletion the child asks for is refused.
    proxy.start(proxyTool, {qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), socket,
                            QStringLiteral("--filter"),
                            secrets + QStringLiteral("org.freedesktop.Secret.Service.*"),
                            secrets + QStringLiteral("org.freedesktop.Secret.Collection.*"),
                            secrets + QStringLiteral("org.freedesktop.Secret.Session.*"),
                            secrets + QStringLiteral("org.freedesktop.Secret.Item.GetSecret"),
                            secrets + QStringLiteral("org.freedesktop.Secret.Item.SetSecret"),
                            secrets + QStringLiteral("org.freedesktop.DBus.Properties.*")});
    ASSERT_TRUE(proxy.waitForStarted(5000));
    // The proxy creates its socket asynchronously. This polls every 20 ms for up to 10 seconds and
    // prints the proxy's output on timeout.
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(socket)) {
        ASSERT_FALSE(deadline.hasExpired()) << proxy.readAll().toStdString();
        QThread::msleep(20);
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child's only bus is the proxy socket.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + socket);
    environment.insert(QString::fromLatin1(copiesAccountVariable), account);
    child.setProcessEnvironment(environment);
    // Merged channels put the store's own messages into the output checked below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretStoreCopiesChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    proxy.terminate();
    proxy.waitForFinished(5000);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The proxy did refuse the deletion, and the store said a copy stays.
    EXPECT_TRUE(output.contains("A further copy of the")) << output.toStdString();

    // The parent reads through the unfiltered bus and must see the value the child wrote.
    LibsecretStore store;
    EXPECT_EQ(test::run(store.read(service, account)), QByteArray("new"));
    test::run(store.remove(service, account));
    // Here deletion is allowed. A read that then finds nothing shows that no item for the account
    // is left.
    EXPECT_EQ(test::run(store.read(service, account)), std::nullopt);
}

} // namespace
