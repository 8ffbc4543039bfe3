#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace penlow::test {

/// Tests that use the secret service of the session bus. They run only when a
/// session bus is given (scripts/test starts one with an unlocked keyring).
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: no session bus with a secret "
                            "service to test against (scripts/test starts one)";
    }

    /// A host no other test or earlier run has used.
    static QString freshHost() {
        return QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".example");
    }

    /// What `secret-tool lookup service <service> account <account>` prints;
    /// none when it finds nothing.
    static std::optional<QByteArray> secretToolLookup(const QString& service,
                                                      const QString& account) {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), service,
                    QStringLiteral("account"), account});
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        if (tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    /// Runs secret-tool with `arguments` and `input` on stdin; true on success.
    static bool secretTool(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        tool.closeWriteChannel();
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    }
};

} // namespace penlow::test
