#include "base/json.h"
#include "notify/desktop_notifications.h"
#include "notify/notification_click.h"
#include "notify_fixture.h"
#include "support/coroutine_runner.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;

namespace {

bool notificationServiceRunning() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(NotificationCenter::serviceName).value();
}

/// Runs dunstctl against the dunst of this test and returns what it printed.
QString dunstctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("dunstctl"), arguments);
    if (!process.waitForFinished(10'000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// The text of the newest notification in dunst's history as dunst shows it
/// (Pango markup), or nothing.
std::optional<QString> shownMessageInHistory() {
    try {
        const JSON history = JSON::parse(dunstctl({QStringLiteral("history")}).toUtf8());
        const JSON::Array& notifications = history["data"].array().at(0).array();
        if (notifications.empty())
            return std::nullopt;
        return notifications.front()["message"]["data"].string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// `condition` checked every 50 ms (each check may start a process) until it
/// holds or ten seconds pass.
template <typename Condition> bool eventually(Condition condition) {
    QElapsedTimer throttle;
    throttle.start();
    bool held = false;
    return spinUntil([&] {
        if (throttle.elapsed() >= 50) {
            throttle.restart();
            held = condition();
        }
        return held;
    });
}

/// A real notification daemon, dunst, on the private session bus and the X
/// display of the test run, with notifications that never time out.
class DunstTest : public ::testing::Test, protected NotifyFixture {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is unset: dunst needs an X display (scripts/test starts Xvfb)";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no private session bus: run through scripts/test";
        ASSERT_FALSE(notificationServiceRunning()) << "another notification service is running";

        const QString config = dir.filePath(QStringLiteral("dunstrc"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Debian's stock dunstrc reads the body as markup and puts the
        // summary in bold, escaping it itself.
        file.write("[global]\n    monitor = 0\n    markup = full\n"
                   "    format = \"<b>%s</b>\\n%b\"\n"
                   "[urgency_low]\n    timeout = 0\n"
                   "[urgency_normal]\n    timeout = 0\n"
                   "[urgency_critical]\n    timeout = 0\n");
        file.close();
        dunst.setProcessChannelMode(QProcess::MergedChannels);
        dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
        ASSERT_TRUE(dunst.waitForStarted(10'000))
            << "dunst did not start: " << dunst.errorString().toStdString();
        ASSERT_TRUE(spinUntil([&] {
            return notificationServiceRunning() || dunst.state() == QProcess::NotRunning;
        })) << "dunst never took org.freedesktop.Notifications";
        ASSERT_EQ(dunst.state(), QProcess::Running)
            << "dunst ended: " << dunst.readAll().toStdString();
    }

    void TearDown() override {
        if (dunst.state() == QProcess::NotRunning)
            return;
        dunst.terminate();
        if (!dunst.waitForFinished(10'000)) {
            dunst.kill();
            dunst.waitForFinished(10'000);
        }
        EXPECT_TRUE(spinUntil([] { return !notificationServiceRunning(); }));
    }

    static QCoro::Task<void> markWith(std::shared_ptr<NotifyAPI> client, QStringList ids) {
        co_await client->markRead(std::move(ids));
    }

    QProcess dunst;
};

TEST_F(DunstTest, ANotificationShownByDunstAndClickedOpensItsLinkAndMarksItRead) {
    NotificationCenter center;
    DesktopNotifications desktop(center, *defaults);
    std::vector<QUrl> opened;
    std::vector<NotificationResponse> clicks;
    NotificationClickHandler handler(
        center,
        [] { return std::optional<QUrl>(QUrl(QStringLiteral("https://acme.example/inbox"))); },
        [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        [this](QStringList ids, std::optional<QString>) {
            return markWith(api(), std::move(ids));
        });
    QObject::connect(&handler, &NotificationClickHandler::handled,
                     [&](const NotificationResponse& response) { clicks.push_back(response); });

    notify.publish({.id = "n1"});
    ASSERT_EQ(run(desktop.authorization()), NotificationAuthorization::authorized);
    run(desktop.post({QStringLiteral("n1"), QStringLiteral("Notes <ready> & waiting"),
                      QStringLiteral("Open them from the inbox & mark them read."),
                      QStringLiteral("/items/n1"), true},
                     [] { return true; },
                     {QStringLiteral("acme.example:cses_notify-member"),
                      QUrl(QStringLiteral("https://acme.example/inbox"))}));
    ASSERT_TRUE(eventually([] {
        return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) ==
               QLatin1String("1");
    })) << "dunst shows no notification";

    // The member clicks it: dunst invokes the default action.
    dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    ASSERT_TRUE(spinUntil([&] { return !clicks.empty(); })) << "no ActionInvoked arrived";
    EXPECT_EQ(clicks[0].identifier, QStringLiteral("notify-n1"));
    EXPECT_EQ(clicks[0].actionIdentifier, NotificationResponse::defaultAction);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://acme.example/items/n1"))});
    EXPECT_EQ(notify.readIDs(), std::vector<std::string>{"n1"});

    // Closed, the notification goes to the history with what dunst showed:
    // the title escaped once (by dunst), the body escaped by us as markup.
    dunstctl({QStringLiteral("close-all")});
    std::optional<QString> shown;
    EXPECT_TRUE(eventually([&] { return (shown = shownMessageInHistory()).has_value(); }));
    EXPECT_EQ(shown, QStringLiteral("<b>Notes &lt;ready&gt; &amp; waiting</b>\n"
                                    "Open them from the inbox &amp; mark them read."));
}

} // namespace
