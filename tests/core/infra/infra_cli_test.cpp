#include "infra/infra_cli.h"

#include "base/error.h"
#include "fake_helpers/fake_helper.h"
#include "helpers/helper_installer.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;

namespace {

TEST(InfraCLITest, ResolvesThroughTheOverrideAlone) {
    QTemporaryDir home;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home.path());
    const QString installed = HelperInstaller::directory(home.path(), environment);
    ASSERT_TRUE(QDir().mkpath(installed));
    FakeHelper inInstallFolder(installed, QStringLiteral("corvane-conductor-onboard"));
    EXPECT_EQ(InfraCLI::resolveBinary(environment, home.path()), inInstallFolder.path());

    // A CCO_BIN that is not executable finds nothing, the installed copy aside.
    FakeHelper overridden;
    QFile::setPermissions(overridden.path(), QFile::ReadOwner | QFile::WriteOwner);
    environment.insert(QStringLiteral("CCO_BIN"), overridden.path());
    EXPECT_EQ(InfraCLI::resolveBinary(environment, home.path()), std::nullopt);
}

TEST(InfraCLITest, NotInstalledNamesTheInstallFolderAndTheTool) {
    EXPECT_EQ(InfraCLI::notInstalled(),
              QStringLiteral("Helpers could not be installed to ") +
                  HelperInstaller::directory(HelperInstaller::homeDirectory()) +
                  QStringLiteral(": Could not resolve corvane-conductor-onboard."));
}

TEST(InfraCLITest, WebURLTakesOnlyPlainWebAddresses) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8421", true},
        {"https://conductor.example.com:8443/path?q=1#top", true},
        {"HTTPS://conductor.example.com", false},
        {"Http://conductor.example.com", false},
        {"ftp://conductor.example.com", false},
        {"javascript:alert(1)", false},
        {"https://user@conductor.example.com", false},
        {"https://user:pass@conductor.example.com", false},
        {"https://@conductor.example.com", false},
        {"https://evil.example@conductor.example.com/", false},
        {"https:///path-only", false},
        {"https:conductor.example.com", false},
        {"https://conductor.example.com/a b", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const auto url = InfraCLI::webURL(text);
        EXPECT_EQ(url.has_value(), c.accepted) << c.text;
        if (url && c.accepted) {
            EXPECT_EQ(url->toString(), text) << c.text;
        }
    }
}

TEST(InfraCLITest, SlugRule) {
    for (const char* valid : {"acme", "a", "0123", "acme-", "ac-me-2"})
        EXPECT_TRUE(InfraCLI::isValidSlug(QString::fromUtf8(valid))) << valid;
    for (const char* invalid :
         {"", "-acme", "--help", "Acme", "ac_me", "ac.me", "ac me", "acmé", "acme\n"})
        EXPECT_FALSE(InfraCLI::isValidSlug(QString::fromUtf8(invalid))) << invalid;
}

TEST(InfraCLITest, TheRunnerStreamsLinesInTheHelperEnvironment) {
    test::ManualClock clock;
    FakeHelper helper(QStringLiteral("corvane-conductor-onboard"));
    helper.setBehaviour({.stdout = "one\ntwo", .stderr = "warn", .exitCode = 3});
    QStringList lines;
    const InfraRunner run = InfraCLI::runner(helper.path(), clock);
    const HelperOutput output = test::run(run({QStringLiteral("status")},
                                              [&](QString line) -> QCoro::Task<void> {
                                                  lines << line;
                                                  co_return;
                                              },
                                              {}));
    EXPECT_EQ(output, (HelperOutput{QStringLiteral("one\ntwo"), QStringLiteral("warn"), 3}));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(helper.calls().at(0).environment.value(QStringLiteral("PATH")),
              HelperInstaller::environment(QProcessEnvironment::systemEnvironment())
                  .value(QStringLiteral("PATH")));
}

TEST(InfraCLITest, SetupHasTenMinutesEverythingElseTwo) {
    test::ManualClock clock;
    FakeHelper helper(QStringLiteral("corvane-conductor-onboard"));
    helper.setBehaviour({.hang = true});
    const InfraRunner run = InfraCLI::runner(helper.path(), clock);
    for (const auto& [command, limit] :
         {std::pair{QStringLiteral("setup"), std::chrono::seconds(600)},
          std::pair{QStringLiteral("status"), std::chrono::seconds(120)},
          std::pair{QStringLiteral("restart"), std::chrono::seconds(120)}}) {
        std::optional<HelperOutput> output;
        std::exception_ptr error;
        const std::size_t before = helper.calls().size();
        auto call = test::keep(run({command, QStringLiteral("acme")}, {}, {}), &output, &error);
        ASSERT_TRUE(test::spinUntil([&] { return helper.calls().size() > before; }));
        clock.advance(limit - std::chrono::seconds(1));
        EXPECT_FALSE(
            test::spinUntil([&] { return error || output; }, std::chrono::milliseconds(50)))
            << command.toStdString();
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(test::spinUntil([&] { return error != nullptr; })) << command.toStdString();
        const QString message = describe(error);
        EXPECT_TRUE(message.contains(QString::number(limit.count()) + QStringLiteral(" seconds")))
            << message.toStdString();
        // The error names the tool, never what it was asked to do.
        EXPECT_FALSE(message.contains(QStringLiteral("acme"))) << message.toStdString();
    }
}

} // namespace
