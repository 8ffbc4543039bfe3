#include "infra/conductor_setup_model.h"

#include "base/error.h"
#include "infra_fixture.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;
using penlow::test::FakeHelper;
using penlow::test::FakeHelperBehaviour;
using Name = penlow::ConductorStep::Name;
using State = penlow::ConductorStep::State;

namespace {

QByteArray step(const char* name, const char* state, const std::string& detail = "ok") {
    return QByteArray::fromStdString(
               nlohmann::json{{"step", name}, {"state", state}, {"detail", detail}}.dump()) +
           '\n';
}

QByteArray allDone() {
    return step("preflight", "done") + step("write-config", "done") +
           step("start-conductor", "done") + step("write-tunnel", "skipped") +
           step("verify", "done");
}

QByteArray readingWithOpenURL(const std::string& url) {
    auto reading = test::infraReading();
    reading["orgs"][0]["conductor"] = {{"state", "running"}, {"open_url", url}};
    return test::bytes(reading);
}

class ConductorSetupModelTest : public ::testing::Test {
protected:
    ConductorSetupModelTest()
        : helper(QStringLiteral("corvane-conductor-onboard"))
        , model(test::foundAt(helper.path(), clock), root()) {}

    QString root() const { return scratch.path() + QStringLiteral("/conductor"); }
    QStringList leftovers() const {
        return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    std::function<QCoro::Task<void>()> refresh() {
        return [this]() -> QCoro::Task<void> {
            ++refreshes;
            statusReadsAtRefresh = test::runsWith(helper, statusJSON);
            co_return;
        };
    }
    void run(bool dryRun, QMap<ConductorSecret, QString> secrets = {},
             const QString& slug = QStringLiteral("acme"), qint64 port = 8421) {
        test::run(model.run(acme, slug, port, std::move(secrets), dryRun, refresh()));
    }
    // Runs in the background; `finished` turns true at the end.
    QCoro::Task<void> start(bool dryRun, QMap<ConductorSecret, QString> secrets = {}) {
        co_await model.run(acme, QStringLiteral("acme"), 8421, std::move(secrets), dryRun,
                           refresh());
        finished = true;
    }

    const QStringList statusJSON{QStringLiteral("status"), QStringLiteral("--json")};
    const Org acme = Org::fromHost(QStringLiteral("acme.example.com"));
    test::ManualClock clock;
    QTemporaryDir scratch;
    FakeHelper helper;
    ConductorSetupModel model;
    int refreshes = 0;
    int statusReadsAtRefresh = -1;
    bool finished = false;
};

TEST_F(ConductorSetupModelTest, ARealRunHandsOverPrivateFilesRefreshesAndPublishesTheAddress) {
    helper.setBehaviour(
        QStringLiteral("setup"),
        {.stdout = allDone(), .nextStatus = readingWithOpenURL("http://127.0.0.1:8421/ui")});
    const QMap<ConductorSecret, QString> secrets{
        {ConductorSecret::serviceToken, QStringLiteral("svc-token")},
        {ConductorSecret::v2Key, QStringLiteral(" v2 key ")},
        {ConductorSecret::tunnelToken, QStringLiteral("tun-token")},
        {ConductorSecret::tunnelIngressKey, QStringLiteral("ingress")},
        {ConductorSecret::tunnelID, QStringLiteral("tunnel-7")},
        {ConductorSecret::agentID, QStringLiteral("-agent-9")},
    };
    run(false, secrets);

    EXPECT_TRUE(model.succeeded());
    EXPECT_TRUE(model.failure().isNull());
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.keepsWindowOpen());
    EXPECT_FALSE(model.wasDryRun());
    EXPECT_EQ(model.openURL(), QUrl(QStringLiteral("http://127.0.0.1:8421/ui")));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(statusReadsAtRefresh, 0); // refreshed first, then read
    EXPECT_EQ(model.steps().size(), 5);

    const QStringList arguments = helper.calls().at(0).arguments;
    ASSERT_EQ(arguments.size(), 19);
    EXPECT_EQ(arguments.mid(0, 6), (QStringList{"setup", "acme", "--org-url",
                                                "https://acme.example.com", "--port", "8421"}));
    EXPECT_EQ(arguments.mid(14),
              (QStringList{"--tunnel-id", "tunnel-7", "--agent-id", "-agent-9", "--json"}));
    const auto files = helper.credentialFiles();
    ASSERT_EQ(files.size(), 4u);
    const std::pair<const char*, QByteArray> expected[] = {
        {"--service-token-file", "svc-token"},
        {"--v2-key-file", " v2 key "},
        {"--tunnel-token-file", "tun-token"},
        {"--tunnel-ingress-key-file", "ingress"},
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].option, QString::fromLatin1(expected[i].first));
        EXPECT_EQ(arguments.at(6 + 2 * int(i)), files[i].option);
        EXPECT_TRUE(files[i].exists);
        EXPECT_FALSE(files[i].isLink);
        EXPECT_EQ(files[i].bytes, expected[i].second);
        EXPECT_EQ(files[i].mode, 0600);
        EXPECT_EQ(files[i].folderMode, 0700);
    }
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo(root()).isDir());
}

TEST_F(ConductorSetupModelTest, StepsAreMergedAndOrderedAsTheyStream) {
    const QString second = scratch.path() + QStringLiteral("/second");
    const QString third = scratch.path() + QStringLiteral("/third");
    helper.setBehaviour(
        QStringLiteral("setup"),
        {.chunks = {{.data = step("preflight", "running", "checking")},
                    {.data = step("preflight", "done") + step("verify", "done"), .waitFor = second},
                    {.data = step("write-config", "done"), .waitFor = third}}});
    auto running = start(true);
    ASSERT_TRUE(test::spinUntil([&] { return !model.steps().isEmpty(); }));
    EXPECT_TRUE(model.isRunning());
    EXPECT_TRUE(model.keepsWindowOpen());
    EXPECT_EQ(model.steps(), (QList<ConductorStep>{{Name::preflight, State::running, "checking"}}));

    QFile(second).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return model.steps().size() == 2; }));
    EXPECT_EQ(model.steps().at(0).state, State::done);
    QFile(third).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(model.steps(), (QList<ConductorStep>{{Name::preflight, State::done, "ok"},
                                                   {Name::writeConfig, State::done, "ok"},
                                                   {Name::verify, State::done, "ok"}}));
    EXPECT_TRUE(model.succeeded());
    EXPECT_TRUE(model.wasDryRun());
    // A dry run neither refreshes nor reads the status.
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(test::runsWith(helper, statusJSON), 0);
    EXPECT_EQ(model.openURL(), std::nullopt);
    EXPECT_EQ(helper.calls().at(0).arguments.mid(6), (QStringList{"--dry-run", "--json"}));
}

TEST_F(ConductorSetupModelTest, HowARunEnds) {
    const QByteArray early = step("preflight", "done", "preflight fine") +
                             step("write-config", "done", "config written");
    const struct {
        const char* name;
        FakeHelperBehaviour behaviour;
        QString failure; // null: success
    } cases[] = {
        {"all done", {.stdout = allDone()}, QString()},
        {"verify skipped",
         {.stdout = step("preflight", "done") + step("verify", "skipped")},
         QString()},
        {"no records", {}, QStringLiteral("Setup ended without a completed verification step.")},
        {"still running",
         {.stdout = step("preflight", "running") + step("verify", "done")},
         QStringLiteral("Setup ended without a completed verification step.")},
        {"no verify",
         {.stdout = early},
         QStringLiteral("Setup ended without a completed verification step.")},
        {"failed step, then exit 0",
         {.stdout = step("preflight", "failed", "port in use") + step("verify", "done")},
         QStringLiteral("port in use")},
        {"failed step with no detail", {.stdout = step("preflight", "failed", "")}, QString("")},
        {"stray line", {.stdout = "preflight ok\n" + allDone()}, QStringLiteral("preflight ok")},
        {"blank lines are no stray lines", {.stdout = "   \n\n" + allDone() + " \t\n"}, QString()},
        // A non-zero exit: the step the helper stopped at says why (the latest
        // in step order, whatever order they came in), else what it wrote.
        {"exit 1 after done steps",
         {.stdout = step("write-config", "done", "config written") +
                    step("preflight", "done", "preflight fine"),
          .stderr = "disk full\n",
          .exitCode = 1},
         QStringLiteral("config written")},
        {"exit 1, the latest step without a detail",
         {.stdout = early + step("start-conductor", "running", " "),
          .stderr = "disk full\n",
          .exitCode = 1},
         QStringLiteral("disk full\n")},
        {"exit 1 with no records",
         {.stderr = "disk full\n", .exitCode = 1},
         QStringLiteral("disk full\n")},
        {"exit 2 saying nothing",
         {.stdout = " \n", .stderr = " \n", .exitCode = 2},
         QStringLiteral("corvane-conductor-onboard exited with status 2.")},
        {"killed",
         {.signal = SIGKILL},
         QStringLiteral("corvane-conductor-onboard exited with status 137.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper.setBehaviour(QStringLiteral("setup"), c.behaviour);
        run(true, {{ConductorSecret::serviceToken, QStringLiteral("token")}});
        EXPECT_EQ(model.failure(), c.failure);
        EXPECT_EQ(model.failure().isNull(), c.failure.isNull());
        EXPECT_EQ(model.succeeded(), c.failure.isNull());
        EXPECT_EQ(model.keepsWindowOpen(), !c.failure.isNull());
        EXPECT_FALSE(model.isRunning());
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(ConductorSetupModelTest, EveryFormOfASecretIsRedacted) {
    const QMap<ConductorSecret, QString> secrets{
        {ConductorSecret::serviceToken, QStringLiteral("s3c/r\"et")},
        {ConductorSecret::v2Key, QStringLiteral("  padded\t")},
        {ConductorSecret::tunnelID, QStringLiteral("tünnel")},
        {ConductorSecret::agentID, QStringLiteral("agent-1")},
        {ConductorSecret::tunnelToken, QStringLiteral("agent-1-long")},
        {ConductorSecret::tunnelIngressKey, QString()},
    };
    const struct {
        const char* name;
        FakeHelperBehaviour behaviour;
        QString failure;
    } cases[] = {
        {"a failed step's detail",
         {.stdout =
              step("preflight", "failed", "s3c/r\"et, padded, tünnel, agent-1-long, agent-1")},
         QStringLiteral("[redacted], [redacted], [redacted], [redacted], [redacted]")},
        {"a stray line with JSON escapes",
         {.stdout =
              R"(oops {"a":"s3c\/r\"et","b":"t\u00fcnnel","c":"t\u00FCnnel","d":"  padded\t"})"
              "\n"},
         QStringLiteral(
             R"(oops {"a":"[redacted]","b":"[redacted]","c":"[redacted]","d":"[redacted]"})")},
        {"standard error",
         {.stderr = "bad s3c/r\\\"et and tünnel\n", .exitCode = 1},
         QStringLiteral("bad [redacted] and [redacted]\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper.setBehaviour(QStringLiteral("setup"), c.behaviour);
        run(true, secrets);
        EXPECT_EQ(model.failure().toStdString(), c.failure.toStdString());
        for (const ConductorStep& record : model.steps())
            EXPECT_FALSE(record.detail.contains(QStringLiteral("agent")))
                << record.detail.toStdString();
    }
    // An empty secret is neither passed nor redacted.
    helper.setBehaviour(QStringLiteral("setup"), {.stdout = "no ingress key given\n"});
    run(true, secrets);
    EXPECT_EQ(model.failure(), QStringLiteral("no ingress key given"));
    EXPECT_FALSE(
        helper.calls().back().arguments.contains(QStringLiteral("--tunnel-ingress-key-file")));
}

TEST_F(ConductorSetupModelTest, TheAddressIsPublishedOnlyWhenItIsSafe) {
    const QMap<ConductorSecret, QString> secrets{
        {ConductorSecret::agentID, QStringLiteral("agent/7")}};
    const struct {
        const char* name;
        QByteArray status;
        int statusExit;
        std::optional<QUrl> url;
        QString failure;
    } cases[] = {
        {"plain", readingWithOpenURL("https://acme.local:8443/x"), 0,
         QUrl(QStringLiteral("https://acme.local:8443/x")), QString()},
        {"holds a secret", readingWithOpenURL("http://127.0.0.1:8421/?agent=agent/7"), 0,
         std::nullopt, QString()},
        {"holds an escaped secret", readingWithOpenURL("http://127.0.0.1:8421/agent%2F7"), 0,
         std::nullopt, QString()},
        {"scheme in capitals", readingWithOpenURL("HTTP://127.0.0.1:8421"), 0, std::nullopt,
         QString()},
        {"user in the authority", readingWithOpenURL("http://me@127.0.0.1:8421"), 0, std::nullopt,
         QString()},
        {"organisation missing", test::bytes(test::infraReading()).replace("acme.", "other."), 0,
         std::nullopt, QString()},
        {"status fails", "", 3, std::nullopt,
         QStringLiteral("corvane-conductor-onboard exited with status 3.")},
        {"status is no reading", "{}", 0, std::nullopt,
         QStringLiteral("The infrastructure reading could not be read: supervisor is missing.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
        helper.setBehaviour(QStringLiteral("status --json"),
                            {.stdout = c.status, .exitCode = c.statusExit});
        run(false, secrets);
        EXPECT_TRUE(model.succeeded());
        EXPECT_EQ(model.openURL(), c.url);
        EXPECT_EQ(model.failure(), c.failure);
        EXPECT_EQ(model.keepsWindowOpen(), !c.failure.isNull());
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(ConductorSetupModelTest, AHungSetupIsStoppedAtTenMinutes) {
    helper.setBehaviour(QStringLiteral("setup"), {.hang = true, .ignoreTerm = true});
    auto running = start(false, {{ConductorSecret::serviceToken, QStringLiteral("token-x")}});
    ASSERT_TRUE(test::spinUntil([&] { return !helper.calls().empty(); }));
    EXPECT_EQ(leftovers().size(), 1);
    clock.advance(std::chrono::seconds(600));
    clock.advance(helperStopGrace);
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(model.failure(),
              QStringLiteral("The helper tool corvane-conductor-onboard did not finish within 600 "
                             "seconds and was stopped — try again, and update the helpers if it "
                             "keeps happening."));
    EXPECT_FALSE(model.succeeded());
    EXPECT_TRUE(leftovers().isEmpty());
}

// At the program's end the run is never resumed: the model ends its helper,
// with all the helper started, and removes the credentials itself.
TEST_F(ConductorSetupModelTest, EndingARunStopsTheHelperGroupAndRemovesTheCredentials) {
    helper.setBehaviour(QStringLiteral("setup"), {.hang = true});
    auto running = start(false, {{ConductorSecret::serviceToken, QStringLiteral("token-x")}});
    ASSERT_TRUE(test::spinUntil([&] { return !helper.calls().empty(); }));
    const auto started = helper.calls().front();
    ASSERT_TRUE(started.grandchild.has_value());
    ASSERT_EQ(leftovers().size(), 1);

    model.endRun();
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_TRUE(test::processEnded(started.pid));
    EXPECT_TRUE(test::spinUntil([&] { return test::processEnded(*started.grandchild); }));

    // Resumed after all, the run ends as a failed one.
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.succeeded());
    EXPECT_FALSE(model.failure().isNull());
    model.endRun(); // nothing left to end
}

TEST_F(ConductorSetupModelTest, TheHelperIsLookedForAtEachRun) {
    // Not there yet when the window opened: installed meanwhile.
    bool installed = false;
    const InfraLocator found = test::foundAt(helper.path(), clock);
    ConductorSetupModel later(
        [&]() -> std::optional<InfraRunner> {
            if (!installed)
                return std::nullopt;
            return found();
        },
        root());
    test::run(later.run(acme, QStringLiteral("-bad"), 0, {}, true, refresh()));
    EXPECT_EQ(later.failure(), InfraCLI::notInstalled());

    installed = true;
    helper.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    test::run(later.run(acme, QStringLiteral("acme"), 8421, {}, true, refresh()));
    EXPECT_TRUE(later.failure().isNull()) << later.failure().toStdString();
    EXPECT_TRUE(later.succeeded());
    EXPECT_EQ(helper.calls().size(), 1u);
}

TEST_F(ConductorSetupModelTest, RefusesBeforeRunning) {

    const std::pair<const char*, qint64> invalid[] = {
        {"", 8421},      {"-acme", 8421}, {"Acme", 8421}, {"ac_me", 8421}, {"ac.me", 8421},
        {"ac me", 8421}, {"acmé", 8421},  {"acme", 0},    {"acme", -1},    {"acme", 65536},
    };
    for (const auto& [slug, port] : invalid) {
        run(false, {{ConductorSecret::serviceToken, QStringLiteral("t")}}, QString::fromUtf8(slug),
            port);
        EXPECT_EQ(model.failure(),
                  QStringLiteral("Enter a lowercase slug and a port between 1 and 65535."))
            << slug << " " << port;
        EXPECT_FALSE(model.isRunning());
    }
    EXPECT_TRUE(helper.calls().empty());
    EXPECT_FALSE(QFileInfo::exists(root()));

    // The edges of the rules are accepted.
    helper.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    for (const auto& [slug, port] : {std::pair{"acme-", qint64(1)}, std::pair{"42", qint64(65535)},
                                     std::pair{"a", qint64(8421)}}) {
        run(true, {}, QString::fromUtf8(slug), port);
        EXPECT_TRUE(model.succeeded()) << slug;
    }
}

TEST_F(ConductorSetupModelTest, ARunSweepsWhatACrashLeft) {
    const QString stale = root() + QStringLiteral("/11111111-2222-3333-4444-555555555555");
    ASSERT_TRUE(QDir().mkpath(stale));
    QFile(stale + QStringLiteral("/service-token")).open(QIODevice::WriteOnly);
    helper.setBehaviour(QStringLiteral("setup"), {.stdout = allDone()});
    run(true);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ConductorSetupModelTest, ResetForgetsTheLastRunButNotARunningOne) {
    helper.setBehaviour(QStringLiteral("setup"), {.stdout = "stray\n"});
    run(true);
    ASSERT_FALSE(model.failure().isNull());
    model.reset();
    EXPECT_TRUE(model.failure().isNull());
    EXPECT_FALSE(model.wasDryRun());
    EXPECT_FALSE(model.keepsWindowOpen());

    const QString gate = scratch.path() + QStringLiteral("/gate");
    helper.setBehaviour(
        QStringLiteral("setup"),
        {.chunks = {{.data = step("preflight", "running")}, {.data = allDone(), .waitFor = gate}}});
    auto running = start(true);
    ASSERT_TRUE(test::spinUntil([&] { return !model.steps().isEmpty(); }));
    model.reset();
    test::run(model.run(acme, QStringLiteral("other"), 1, {}, false, refresh()));
    EXPECT_EQ(model.steps().size(), 1);
    EXPECT_EQ(helper.calls().size(), 2u);
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_TRUE(model.succeeded());
}

} // namespace
