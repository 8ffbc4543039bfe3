/*
 * Tests the model's refresh cycle with fake tools and a manual clock. The model reads at start and
 * every five minutes. A 60 s throttle sits below the client's cache interval, so between the two
 * only a fresh request reads. The tests also cover failure captions, the short fade flag, save
 * failures, account rows standing in when ai-subs is missing, and the menu symbol's response to
 * seat status.
 */
#include "model_fixture.h"

#include "base/shortened_time.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

using namespace penlow;
using namespace penlow::test;

namespace {

TEST_F(SubscriptionsModelTest, ReadsAtStartThenEveryFiveMinutes) {
    // Started with services, the model reads once by itself and saves the reading; with no
    // notification daemon, it reports notifications as denied.
    build({.startingServices = true});
    ASSERT_TRUE(spinUntil([&] { return model->hasSnapshot() && !model->isFetching(); }));
    EXPECT_EQ(statusRuns(), 1u);
    EXPECT_TRUE(QFile::exists(storePath()));
    EXPECT_EQ(model->notificationAuthorization(), SubscriptionsModel::NotificationStatus::denied);

    // At 299 s nothing runs; the 300th second brings the second read, and another 300 s bring the
    // third.
    advance(299);
    settle();
    EXPECT_EQ(statusRuns(), 1u);
    advance(1);
    ASSERT_TRUE(spinUntil([&] { return statusRuns() == 2 && !model->isFetching(); }));
    advance(300);
    ASSERT_TRUE(spinUntil([&] { return statusRuns() == 3 && !model->isFetching(); }));
}

TEST_F(SubscriptionsModelTest, ThrottleHoldsOffReadsForSixtySecondsButAFreshOneSkipsTheCache) {
    // The client serves its cache for 120 s, so only a fresh request reads
    // at 60 s.
    build({.usageInterval = std::chrono::seconds(120)});
    struct Step {
        double advance;
        bool fresh;
        std::size_t runs;
        const char* caption; // nullptr: none
    };
    // Times accumulate to 0, 30, 31, 32.4, 32.5, 59 and 60 s. Requests before 60 s are throttled,
    // fresh or not, and a fresh one then shows the reading's age. The caption from 31 s still
    // shows at 32.4 s and is gone at 32.5 s, 1.5 s after it was set. At 60 s only a fresh request
    // reaches the tool, because the client would still serve its 120 s cache.
    const std::vector<Step> steps{
        {0, false, 1, nullptr},
        {30, true, 1, "Updated 30 s ago"}, // counted from the fetch time
        {1, true, 1, "Updated 31 s ago"},
        {1.4, false, 1, "Updated 31 s ago"}, // the first caption's 1.5 s are not counted
        {0.1, false, 1, nullptr},
        {26.5, false, 1, nullptr}, // 59 s after the attempt
        {1, true, 2, nullptr},     // 60 s: the fresh request runs the tool
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Re-arming the answer each step keeps its timestamp at the current clock time.
        answer(reading());
        advance(steps[i].advance);
        refresh(steps[i].fresh);
        EXPECT_EQ(statusRuns(), steps[i].runs);
        EXPECT_EQ(model->refreshCaption(), steps[i].caption
                                               ? std::optional(QString::fromUtf8(steps[i].caption))
                                               : std::nullopt);
        EXPECT_TRUE(model->errors().isEmpty());
    }
    // At 120 s an ordinary request passes the throttle but the cache serves it.
    advance(60);
    refresh();
    EXPECT_EQ(statusRuns(), 2u);
}

TEST_F(SubscriptionsModelTest, FailedRefreshesLeaveTheReadingAndSayWhy) {
    struct Case {
        const char* name;
        Options options;
        bool savedReading;
        std::function<void(SubscriptionsModelTest&)> arrange;
        QStringList errors;
        bool failed; // failure caption and the fade flag
    };
    const QString toolWords =
        QStringLiteral("claude:a needs a login \u2014 run claude-accounts login a");
    // Each case fails differently: no tools at all; ai-subs exiting with a message; ai-subs
    // missing and the accounts tool exiting with a message; or a reading that gives no usable
    // usage. Only the first case has no saved reading.
    const std::vector<Case> cases{
        {"neither tool",
         {.aiSubs = false, .claudeAccounts = false},
         false,
         {},
         {ClaudeAccountsCLI::notInstalled()},
         true},
        {"tool error",
         {},
         true,
         [&](SubscriptionsModelTest& test) {
             test.aiSubs.setBehaviour(QStringLiteral("status"),
                                      {.stderr = toolWords.toUtf8(), .exitCode = 2});
         },
         {toolWords},
         true},
        {"claude-accounts error",
         {.aiSubs = false},
         true,
         [](SubscriptionsModelTest& test) {
             test.claudeAccounts.setBehaviour(QStringLiteral("status"),
                                              {.stderr = "no accounts", .exitCode = 1});
         },
         {QStringLiteral("no accounts")},
         true},
        {"unusable reading",
         {},
         true,
         [](SubscriptionsModelTest& test) {
             test.answer(readingJSON(AISubsSnapshot::timestamp(test.clock.now()),
                                     QStringLiteral("ok"), {}, false));
         },
         {QStringLiteral("No subscription usage was available.")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(storePath());
        std::optional<AISubsSnapshot> saved;
        // The saved reading is written through the store the model will use, before the model
        // exists.
        if (c.savedReading) {
            saved = AISubsSnapshot::decode(reading());
            SubscriptionsModel::defaultSnapshotStore(tools(c.options)).save(*saved);
        }
        // Captures the store's bytes before the refresh, to check that the failure does not
        // overwrite them.
        const QByteArray before = QFile::exists(storePath()) ? [&] {
            QFile file(storePath());
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }()
                                                              : QByteArray();
        build(c.options);
        if (c.arrange)
            c.arrange(*this);
        advance(60);
        refresh();

        EXPECT_EQ(model->errors(), c.errors);
        EXPECT_EQ(model->snapshot(), saved);
        EXPECT_FALSE(model->isFetching());
        // With a saved reading, the caption gives its fetch time as a short local clock time;
        // without one, it says none was saved yet.
        const QString expectedCaption =
            saved ? QStringLiteral("Could not refresh; showing ") +
                        shortenedTime(
                            model->lastFetch()->toTimeZone(QTimeZone::systemTimeZone()).time(),
                            QLocale())
                  : QStringLiteral("Could not refresh; no saved reading yet");
        EXPECT_EQ(model->failureCaption(), std::optional(expectedCaption));
        // The time as every view shows one: never with seconds.
        EXPECT_FALSE(
            expectedCaption.contains(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d"))));
        // The fade flag is set only when a saved reading is shown, and it lasts 2 s: still set at
        // 1.9 s, cleared at 2.0 s.
        EXPECT_EQ(model->showingFailedRefresh(), saved.has_value());
        advance(1.9);
        EXPECT_EQ(model->showingFailedRefresh(), saved.has_value());
        advance(0.1);
        EXPECT_FALSE(model->showingFailedRefresh());
        // Nothing was written over the saved reading.
        QFile file(storePath());
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), before);

        // The next usable reading clears the captions.
        answer(reading());
        // A usable row from the accounts tool too, so the case without ai-subs also recovers.
        claudeAccounts.setBehaviour(QStringLiteral("status"),
                                    {.stdout = "*\ta\t\t40\t\t10\t\t5\t\t\n"});
        advance(60);
        refresh();
        // With neither tool present there is nothing to recover with, so only the other cases
        // check that the captions cleared.
        if (c.options.aiSubs || c.options.claudeAccounts) {
            EXPECT_TRUE(model->errors().isEmpty());
            EXPECT_EQ(model->failureCaption(), std::nullopt);
        }
    }
}

TEST_F(SubscriptionsModelTest, ToolErrorsAreShownWithSeatNames) {
    build();
    refresh();
    aiSubs.setBehaviour(
        QStringLiteral("status"),
        {.stderr = "claude:a needs a login \u2014 run claude-accounts login a", .exitCode = 2});
    advance(60);
    // A fresh request 60 s after the first read reaches the failing tool; the displayed error
    // drops the provider prefix and the command tail.
    refresh(true);
    EXPECT_EQ(model->displayErrors(), QStringList{QStringLiteral("a needs a login")});
}

TEST_F(SubscriptionsModelTest, ASaveFailureIsAppendedAndTheReadingStillShown) {
    // A file where the data folder's "Corvane" folder should be.
    QDir().mkpath(root.filePath("data"));
    // A plain file named like the data subfolder keeps the store from creating its folder.
    QFile blocker(root.filePath("data/Corvane"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    build();
    refresh();
    ASSERT_TRUE(model->hasSnapshot());
    // The save failure is the single error line, yet it sets no failure caption, since the reading
    // itself arrived.
    ASSERT_EQ(model->errors().size(), 1);
    EXPECT_TRUE(model->errors()[0].startsWith(
        QStringLiteral("Could not save the last subscription reading: ")))
        << model->errors()[0].toStdString();
    EXPECT_EQ(model->failureCaption(), std::nullopt);
    EXPECT_FALSE(model->showingFailedRefresh());
}

TEST_F(SubscriptionsModelTest, WithoutAISubsTheAccountRowsMakeTheReadingAndNoAlertIsPosted) {
    daemon = std::make_unique<fake::FakeNotificationDaemon>();
    ASSERT_TRUE(daemon->isRegistered());
    // A tab-separated status row for one account named work.
    claudeAccounts.setBehaviour(QStringLiteral("status"),
                                {.stdout = "*\twork\tw@example.com\t95\t\t10\t\t5\t12d\t\n"});
    build({.aiSubs = false});
    refresh();
    ASSERT_TRUE(model->hasSnapshot());
    EXPECT_TRUE(model->errors().isEmpty());
    // The reading built from account rows is stamped with the current clock time and saved like
    // any other.
    EXPECT_EQ(model->snapshot()->fetchedAt, AISubsSnapshot::timestamp(clock.now()));
    ASSERT_EQ(model->snapshot()->seats.size(), 1u);
    EXPECT_EQ(model->snapshot()->seats[0].account, QStringLiteral("work"));
    EXPECT_EQ(runsOf(claudeAccounts, QStringLiteral("status")), 1u);
    EXPECT_EQ(AISubsSnapshotStore(root.filePath("data")).load(), model->snapshot());
    settle();
    // On this path nothing is posted and the alert file is never created.
    EXPECT_TRUE(daemon->sent().empty());
    EXPECT_FALSE(QFile::exists(alerts->path()));
}

TEST_F(SubscriptionsModelTest, MenuSymbolFollowsTheSeatsThatNeedAttention) {
    build();
    // Before any reading, the symbol is the plain outline.
    EXPECT_EQ(model->menuSymbol(), QStringLiteral("c.circle"));
    int changes = 0;
    QObject::connect(model.get(), &SubscriptionsModel::snapshotChanged, [&] { ++changes; });
    // Statuses capped, login, top-up and hold give the filled symbol; ok, warn and spend give the
    // outline.
    const std::vector<std::pair<const char*, const char*>> steps{
        {"ok", "c.circle"},         {"capped", "c.circle.fill"}, {"warn", "c.circle"},
        {"login", "c.circle.fill"}, {"top-up", "c.circle.fill"}, {"hold", "c.circle.fill"},
        {"spend", "c.circle"},
    };
    for (const auto& [status, symbol] : steps) {
        SCOPED_TRACE(status);
        answer(reading(QString::fromUtf8(status)));
        advance(60);
        refresh(true);
        EXPECT_EQ(model->menuSymbol(), QString::fromUtf8(symbol));
    }
    // The change signal fires seven times across the seven readings, including those that leave
    // the symbol unchanged.
    EXPECT_EQ(changes, static_cast<int>(steps.size()));
}

} // namespace
