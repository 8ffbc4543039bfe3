/*
 * Tests how alert lines in a status reading become desktop notifications. Each new line is posted
 * once. Lines already recorded in the shared alert file are not posted again, even by a new model.
 * An undeliverable alert adds an error line only when a notification service was there to refuse
 * it. A fake notification daemon on the private session bus records what was sent.
 */
#include "model_fixture.h"

#include "base/error.h"

using namespace penlow;
using namespace penlow::test;

namespace {

// Two distinct lines for the same seat, so separate notifications can be checked.
const QStringList twoAlerts{QStringLiteral("claude:a: rate limit hit"),
                            QStringLiteral("claude:a: rate limit again")};

class SubscriptionsAlertsTest : public SubscriptionsModelTest {
protected:
    void startDaemon() {
        daemon = std::make_unique<fake::FakeNotificationDaemon>();
        // Registration fails if another process already owns the standard notification service
        // name on the bus.
        ASSERT_TRUE(daemon->isRegistered()) << "org.freedesktop.Notifications is taken";
    }
};

TEST_F(SubscriptionsAlertsTest, EachNewAlertLineIsPostedOnceWithItsOwnIdentifier) {
    startDaemon();
    build();
    answer(reading(QStringLiteral("ok"), twoAlerts));
    refresh();
    EXPECT_TRUE(model->errors().isEmpty());
    EXPECT_EQ(model->notificationAuthorization(),
              SubscriptionsModel::NotificationStatus::authorized);
    ASSERT_EQ(daemon->sent().size(), 2u);
    for (const auto& sent : daemon->sent()) {
        EXPECT_EQ(sent.summary, QStringLiteral("Claude \u00B7 a"));
        EXPECT_EQ(sent.hints.value(QStringLiteral("sound-name")).toString(),
                  QStringLiteral("message-new-instant"));
        // A shared identifier would make the second replace the first.
        EXPECT_EQ(sent.replacesID, 0u);
    }
    // The body drops the provider part of the seat identifier, which the summary carries instead.
    EXPECT_EQ(daemon->sent()[0].body, QStringLiteral("a: rate limit hit"));
    EXPECT_EQ(daemon->sent()[1].body, QStringLiteral("a: rate limit again"));
    EXPECT_EQ(daemon->open().size(), 2u);

    // The same lines at the next refresh, and in a new model on the same
    // alert file, post nothing; a new line posts itself alone.
    advance(60);
    answer(reading(QStringLiteral("ok"), twoAlerts));
    refresh();
    build();
    advance(60);
    answer(reading(QStringLiteral("ok"), twoAlerts + QStringList{"claude:a: rate limit third"}));
    refresh();
    ASSERT_EQ(daemon->sent().size(), 3u);
    EXPECT_EQ(daemon->sent()[2].body, QStringLiteral("a: rate limit third"));
    // Three tool runs, one per refresh: each later refresh comes 60 s on, when the cached outcome
    // has reached the interval.
    EXPECT_EQ(statusRuns(), 3u);
}

TEST_F(SubscriptionsAlertsTest, UndeliveredAlertsGiveAnErrorLineOnlyWhenTheyCouldHaveShown) {
    struct Case {
        const char* name;
        bool daemon;
        bool refuses;
        bool notifier;
        int errorLines;
        SubscriptionsModel::NotificationStatus authorization;
    };
    using Status = SubscriptionsModel::NotificationStatus;
    // Without a service, the model reports notifications as denied and shows no error. A refusing
    // service gives one error line. With a notifier but no service, the notifier receives both
    // bodies, no error is shown and authorization stays undetermined.
    const std::vector<Case> cases{
        {"no notification service", false, false, false, 0, Status::denied},
        {"a service that refuses", true, true, false, 1, Status::authorized},
        {"a notifier and no service", false, false, true, 0, Status::notDetermined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the alert file and clearing the notifier log makes both lines new again for
        // each case.
        QFile::remove(alerts->path());
        notified.clear();
        daemon.reset();
        if (c.daemon)
            startDaemon();
        if (c.refuses)
            daemon->refuseWith(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                               QStringLiteral("not now"));
        build({.notifier = c.notifier});
        answer(reading(QStringLiteral("ok"), twoAlerts));
        advance(60);
        refresh();
        EXPECT_TRUE(model->hasSnapshot());
        EXPECT_EQ(model->errors().size(), c.errorLines) << model->errors().join(u'|').toStdString();
        EXPECT_EQ(model->notificationAuthorization(), c.authorization);
        EXPECT_EQ(notified, c.notifier
                                ? (std::vector<QString>{"a: rate limit hit", "a: rate limit again"})
                                : std::vector<QString>{});
    }
}

TEST_F(SubscriptionsAlertsTest, AFailingNotifierGivesAnErrorLine) {
    // The notifier throws before it ever suspends; co_return is what makes the lambda a coroutine.
    model = std::make_unique<SubscriptionsModel>(
        tools({}), alerts, false, SubscriptionsModel::defaultSnapshotStore(tools({})), clock,
        [](QString) -> QCoro::Task<void> {
            throw PenlowError(QStringLiteral("The notifier is broken."));
            co_return;
        },
        center);
    answer(reading(QStringLiteral("ok"), twoAlerts));
    refresh();
    // The notifier's exception message becomes the only error line.
    EXPECT_EQ(model->errors(), QStringList{QStringLiteral("The notifier is broken.")});
}

} // namespace
