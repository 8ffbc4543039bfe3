#include "platform/secret_store.h"

#include "support/coroutine_runner.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

const QString service = QStringLiteral("com.corvane.penlow.test");

QString freshAccount() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: no session bus with a secret "
                            "service to test against (scripts/test starts one)";
    }
    LibsecretStore store;
};

TEST_F(SecretStoreTest, BytesRoundTripAndEachAccountIsListedOnce) {
    const QString first = freshAccount();
    const QString second = freshAccount();
    const QByteArray bytes("{\"k\":\"v\\u0000\"}\n\xc3\xa9", 17);
    test::run(store.write(service, first, QStringLiteral("first"), bytes));
    test::run(store.write(service, second, QStringLiteral("second"), "two"));
    test::run(store.write(service, second, QStringLiteral("second"), "three"));

    EXPECT_EQ(test::run(store.read(service, first)), bytes);
    EXPECT_EQ(test::run(store.read(service, second)), QByteArray("three"));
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
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
    bus.terminate();
    bus.waitForFinished(5000);
}

} // namespace
