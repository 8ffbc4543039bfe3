/*
 * Tests the subscription model's lifetime around helper installation and teardown. Tools installed
 * after the model exists are picked up at once. A model started with services waits for the launch
 * installation before its first read. Destroying the model while a run, caption timer, fade timer
 * or switch wait is pending leaves behind no saved file, tool run or sleeping timer. BundledTools
 * builds a real installer and helpers model over a temporary bundle of fake tools.
 */
#include "model_fixture.h"

#include "helpers/helper_installer.h"
#include "helpers/helpers_model.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace penlow;
using namespace penlow::test;

namespace {

// In `folder`: a bundle holding the fake tool under every helper's name, the
// installer of it into the data folder (where the installed ai-subs prints
// `reading`), and the helpers model on that installer.
class BundledTools {
public:
    // The helpers model is built with the fake python3's path; that member is declared before the
    // helpers model, so it already exists here.
    BundledTools(const QString& folder, Clock& clock, const QByteArray& reading)
        : installer(folder + QStringLiteral("/bundle"), folder + QStringLiteral("/data"))
        , helpers(installer, clock, python.path()) {
        const QString bundle = folder + QStringLiteral("/bundle");
        QDir().mkpath(bundle);
        // Every helper name plus VERSION goes into the bundle; VERSION holds "1" and all the
        // others hold the fake tool's script.
        for (const QString& name :
             HelperInstaller::names() + QStringList{QStringLiteral("VERSION")}) {
            QFile file(bundle + u'/' + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name == u"VERSION" ? QByteArray("1\n") : FakeHelper::script());
        }
        QDir().mkpath(installer.directory());
        // The control file in the install folder makes the installed fake ai-subs print the given
        // reading for status; the reading is stored base64-encoded.
        QFile control(installer.directory() + QStringLiteral("/ai-subs.json"));
        EXPECT_TRUE(control.open(QIODevice::WriteOnly));
        control.write(
            QJsonDocument(
                QJsonObject{
                    {"commands",
                     QJsonObject{{"status", QJsonObject{{"stdout", QString::fromLatin1(
                                                                       reading.toBase64())}}}}}})
                .toJson());
    }

    HelperInstaller installer;
    FakeHelper python{QStringLiteral("python3")};
    HelpersModel helpers;
};

TEST_F(SubscriptionsModelTest, ToolsInstalledAfterTheModelIsBuiltAreUsedAtOnce) {
    BundledTools bundled(root.path(), clock, reading());
    HelperInstaller& installer = bundled.installer;
    HelpersModel& helpers = bundled.helpers;

    // With only the data folder set, the model finds no tools until the installer puts them there.
    SubscriptionsTools tools;
    tools.environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath("data"));
    tools.home = root.filePath("home");
    // A 120 s interval keeps the client's cache alive over the 60 s advance below.
    tools.usageInterval = std::chrono::seconds(120);
    model = std::make_unique<SubscriptionsModel>(tools, alerts, false,
                                                 SubscriptionsModel::defaultSnapshotStore(tools),
                                                 clock, nullptr, center, &helpers);
    refresh();
    EXPECT_FALSE(model->isInstalled());
    EXPECT_FALSE(model->hasAccountsClient());
    EXPECT_EQ(model->errors(), QStringList{ClaudeAccountsCLI::notInstalled()});

    int installedChanges = 0;
    QObject::connect(model.get(), &SubscriptionsModel::isInstalledChanged,
                     [&] { ++installedChanges; });
    // Installing must flip isInstalled, emit its change once and start a read at once, without
    // waiting out the throttle after the failed attempt.
    run(helpers.installIfNeeded());
    EXPECT_TRUE(model->isInstalled());
    EXPECT_TRUE(model->hasAccountsClient());
    EXPECT_EQ(installedChanges, 1);
    // Read at once, though the failed attempt was not a minute ago.
    ASSERT_TRUE(spinUntil([&] { return model->hasSnapshot() && !model->isFetching(); }));
    EXPECT_TRUE(model->errors().isEmpty());
    EXPECT_EQ(model->failureCaption(), std::nullopt);

    // Installed again at the same place: the client and its cache stay.
    run(helpers.installIfNeeded());
    advance(60);
    const QString log = installer.directory() + QStringLiteral("/ai-subs.log");
    QFile::remove(log);
    refresh();
    EXPECT_TRUE(model->errors().isEmpty());
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(SubscriptionsModelTest, TheFirstReadWaitsForTheInstallationAtStart) {
    const auto build = [&](const QString& folder, HelpersModel& helpers) {
        SubscriptionsTools tools;
        tools.environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
        tools.home = folder + QStringLiteral("/home");
        // Passing true as the third argument makes the model wait for the helpers model's
        // installation before its first read.
        model = std::make_unique<SubscriptionsModel>(
            tools, alerts, true, SubscriptionsModel::defaultSnapshotStore(tools), clock, nullptr,
            center, &helpers);
    };
    BundledTools bundled(root.filePath("first"), clock, reading());
    build(root.filePath("first"), bundled.helpers);
    // Before the launch has installed the tools, a read could only fail: not
    // even a window that shows reads.
    model->startRefresh(false);
    settle();
    EXPECT_FALSE(model->isFetching());
    EXPECT_TRUE(model->errors().isEmpty()) << model->errors().join('\n').toStdString();
    EXPECT_EQ(model->failureCaption(), std::nullopt);

    run(bundled.helpers.installIfNeeded());
    ASSERT_TRUE(spinUntil([&] { return model->hasSnapshot() && !model->isFetching(); }));
    EXPECT_TRUE(model->errors().isEmpty()) << model->errors().join('\n').toStdString();
    EXPECT_EQ(model->failureCaption(), std::nullopt);

    // An installation that fails ends the wait as well: the read says why.
    BundledTools broken(root.filePath("broken"), clock, reading());
    // With VERSION removed from the bundle the installation fails, and that still ends the model's
    // wait.
    QFile::remove(root.filePath("broken/bundle/VERSION"));
    build(root.filePath("broken"), broken.helpers);
    run(broken.helpers.installIfNeeded());
    ASSERT_FALSE(broken.helpers.error().isNull());
    ASSERT_TRUE(spinUntil([&] { return !model->errors().isEmpty() && !model->isFetching(); }));
    // The read that follows then finds no tools and reports them as not installed.
    EXPECT_EQ(model->errors(), QStringList{ClaudeAccountsCLI::notInstalled()});
}

TEST_F(SubscriptionsModelTest, DestroyingTheModelMidWayLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(SubscriptionsModelTest&, Gate&)> during;
        std::function<void(SubscriptionsModelTest&, Gate&)> after;
    };
    // The cases stop at different pending points: a gated tool run, the caption timer after a
    // throttled fresh refresh, the fade timer after a failed refresh, and the 60 s sleep that
    // startUse begins. Each after step lets that point run out, either by opening the gate or by
    // advancing the clock past the wait.
    const std::vector<Case> cases{
        {"refresh",
         [](SubscriptionsModelTest& test, Gate& gate) {
             test.answer(test.reading(), gate.path());
             test.model->startRefresh(false);
             ASSERT_TRUE(spinUntil([&] { return test.statusRuns() == 1; }));
         },
         [](SubscriptionsModelTest& test, Gate& gate) {
             gate.open();
             // The tool's run ends (its time-out sleep goes away).
             ASSERT_TRUE(spinUntil([&] { return test.clock.sleeperCount() == 0; }));
         }},
        {"caption wait",
         [](SubscriptionsModelTest& test, Gate&) {
             test.refresh();
             test.refresh(true);
             ASSERT_TRUE(test.model->refreshCaption());
         },
         [](SubscriptionsModelTest& test, Gate&) {
             test.advance(2);
         }},
        {"fade wait",
         [](SubscriptionsModelTest& test, Gate&) {
             test.refresh();
             test.aiSubs.setBehaviour(QStringLiteral("status"), {.exitCode = 1});
             test.advance(60);
             test.refresh(true);
             ASSERT_TRUE(test.model->showingFailedRefresh());
         },
         [](SubscriptionsModelTest& test, Gate&) {
             test.advance(3);
         }},
        {"switch wait",
         [](SubscriptionsModelTest& test, Gate&) {
             test.refresh();
             test.model->startUse(QStringLiteral("b"));
             ASSERT_TRUE(spinUntil([&] {
                 const auto sleeps = test.clock.pendingSleeps();
                 return !sleeps.empty() && sleeps.front() == seconds(60);
             }));
         },
         [](SubscriptionsModelTest& test, Gate&) {
             // First wait for the destroyed model's sleep to be dropped, then advance past its 60
             // s.
             ASSERT_TRUE(spinUntil([&] { return test.clock.sleeperCount() == 0; }));
             test.advance(60);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no saved reading and no tool log, so anything the after step
        // writes can be told apart.
        QFile::remove(storePath());
        QFile::remove(aiSubs.path() + QStringLiteral(".log"));
        Gate gate;
        answer(reading());
        build();
        c.during(*this, gate);
        // What was saved and how many runs happened before destruction form the baseline that the
        // after step must not change.
        const bool saved = QFile::exists(storePath());
        const std::size_t runs = statusRuns();
        model.reset();
        c.after(*this, gate);
        settle();
        EXPECT_EQ(QFile::exists(storePath()), saved);
        EXPECT_EQ(statusRuns(), runs);
        EXPECT_EQ(clock.sleeperCount(), 0u);
    }
}

} // namespace
