/*
 * Shared fixture for subscription model tests. It owns fake ai-subs and claude-accounts tools, a
 * manual clock, the alert store and a data folder under one temporary folder, plus a notification
 * centre. Each test builds the model with chosen options. Helpers set the tool's answer, run
 * refreshes to completion, count tool runs and turn the event loop briefly.
 */
#pragma once

#include "helpers/claude_accounts_cli.h"
#include "platform/notification_center.h"
#include "subscriptions/accounts_model.h"
#include "subscriptions/ai_subs_alerts_store.h"
#include "subscriptions/subscriptions_model.h"

#include "fake_helpers/ai_subs_reading.h"
#include "fake_helpers/fake_helper.h"
#include "fake_notification_daemon/fake_notification_daemon.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace penlow::test {

/// How a test's model finds its tools and posts its alerts.
struct ModelOptions {
    // When false, the tool's path names a file that is never created, so the model finds no tool.
    bool aiSubs = true;
    bool claudeAccounts = true;
    // Passed to the model as its third argument; tests set it to have the model read on its own at
    // start.
    bool startingServices = false;
    // When set, build installs a notifier that records each body in notified.
    bool notifier = false;
    Duration usageInterval = std::chrono::seconds(60);
};

/// The fake ai-subs and claude-accounts tools, a manual clock, the alert
/// file and data folder in a temporary folder, and the notification centre
/// on the private bus; the model is built by each test.
class SubscriptionsModelTest : public ::testing::Test {
public:
    using Options = ModelOptions;

    void SetUp() override {
        // The notification tests need a private session bus, which the test script provides.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no private session bus: run through scripts/test";
        // Every test starts with the fake tool answering a usable reading.
        answer(reading());
    }

    SubscriptionsTools tools(const Options& options) const {
        SubscriptionsTools tools;
        tools.environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath("data"));
        tools.environment.insert(QStringLiteral("AI_SUBS_BIN"),
                                 options.aiSubs ? aiSubs.path() : root.filePath("none"));
        tools.environment.insert(QStringLiteral("CLAUDE_ACCOUNTS_BIN"),
                                 options.claudeAccounts ? claudeAccounts.path()
                                                        : root.filePath("none"));
        tools.home = root.filePath("home");
        tools.usageInterval = options.usageInterval;
        return tools;
    }

    SubscriptionsModel& build(const Options& options = {}) {
        const SubscriptionsTools tools = this->tools(options);
        SubscriptionsModel::Notifier notifier;
        if (options.notifier)
            notifier = [this](QString body) -> QCoro::Task<void> {
                notified.push_back(body);
                co_return;
            };
        model = std::make_unique<SubscriptionsModel>(
            tools, alerts, options.startingServices,
            SubscriptionsModel::defaultSnapshotStore(tools), clock, notifier, center);
        return *model;
    }

    /// A usable reading taken now.
    QByteArray reading(const QString& status = QStringLiteral("ok"),
                       const QStringList& alertLines = {}) const {
        // Stamped with the manual clock's current time, so the reading is fresh relative to that
        // clock.
        return readingJSON(AISubsSnapshot::timestamp(clock.now()), status, alertLines);
    }
    void answer(QByteArray json, QString gate = {}) {
        aiSubs.setBehaviour(QStringLiteral("status"), printing(std::move(json), std::move(gate)));
    }
    void refresh(bool fresh = false) { run(model->refresh(fresh)); }

    std::size_t runsOf(const FakeHelper& tool, const QString& command) const {
        const auto calls = tool.calls();
        // Counts the calls whose arguments include the command anywhere.
        return std::count_if(calls.begin(), calls.end(),
                             [&](const auto& call) { return call.arguments.contains(command); });
    }
    std::size_t statusRuns() const { return runsOf(aiSubs, QStringLiteral("status")); }
    QString storePath() const { return root.filePath("data/Corvane/last-subs.json"); }
    /// Turns the event loop a little, for checking that nothing happens.
    static void settle() {
        // The predicate is never true, so this always spins the full 100 ms.
        spinUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void advance(double seconds) { clock.advance(penlow::seconds(seconds)); }

    // Declared before the members that take paths inside it, since members are built in
    // declaration order.
    QTemporaryDir root;
    ManualClock clock;
    FakeHelper aiSubs{root.path(), QStringLiteral("ai-subs")};
    FakeHelper claudeAccounts{root.path(), QStringLiteral("claude-accounts")};
    NotificationCenter center;
    std::unique_ptr<fake::FakeNotificationDaemon> daemon;
    std::shared_ptr<AISubsAlertsStore> alerts =
        std::make_shared<AISubsAlertsStore>(root.filePath("alerts-last"));
    std::vector<QString> notified;
    // Declared last, so it is destroyed first, before the clock, centre, alert store and tools it
    // was built with.
    std::unique_ptr<SubscriptionsModel> model;
};

/// A file the fake tools wait for before they answer.
struct Gate {
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("open")); }
    void open() const {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
    }
};

} // namespace penlow::test
