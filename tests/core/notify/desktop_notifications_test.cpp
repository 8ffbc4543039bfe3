/*
 * Tests desktop notifications end to end on a private session bus. A fake notification daemon
 * records each posted notification, and the tests click or dismiss them on it.
 * DesktopNotifications posts through a NotificationCenter, and NotificationClickHandler turns the
 * daemon's responses into an opened URL and a mark-read call, both recorded by the fixture. The
 * cases cover sound hints, replacement, authorisation, cancellation, refusal kinds, click
 * destinations and escaping of markup. One more case runs the whole path: a NotifyFeedModel polls
 * the notify server and posts, and a click marks an item read only for the member who received it.
 */
#include "notify/desktop_notifications.h"

#include "fake_notification_daemon/fake_notification_daemon.h"
#include "notify/desktop_notifications_off.h"
#include "notify/notification_click.h"
#include "notify/notify_defaults_store.h"
#include "notify/notify_feed_model.h"
#include "notify_fixture.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace penlow;
using namespace penlow::test;
using Sent = fake::FakeNotificationDaemon::Sent;

namespace {

const QUrl acmeInbox(QStringLiteral("https://acme.example/inbox"));

// Builds an item from id, title, body, optional link and whether it asks for sound.
NotifyDesktopNotification item(const char* id, std::optional<QString> link = std::nullopt,
                               bool sound = false) {
    return {QString::fromUtf8(id), QStringLiteral("Notes are ready"),
            QStringLiteral("Your call notes are ready to read."), std::move(link), sound};
}

/// A fake notification service on the private bus, the centre and the poster
/// on it, and the click handling with a recording browser.
class DesktopNotificationsTest : public ::testing::Test, protected NotifyFixture {
protected:
    // The default daemon supports actions and body text but not body markup. MarkupTest passes its
    // own list.
    explicit DesktopNotificationsTest(QStringList capabilities = {QStringLiteral("actions"),
                                                                  QStringLiteral("body")})
        : daemon(std::make_unique<fake::FakeNotificationDaemon>(std::move(capabilities))) {}

    void SetUp() override {
        // Refusing to run without the private bus keeps the tests off the user's real session bus.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no private session bus: run through scripts/test";
        ASSERT_TRUE(daemon->isRegistered()) << "org.freedesktop.Notifications is taken";
        // Every response the handler deals with is kept, so tests can wait for it and inspect it.
        QObject::connect(
            &clicks, &NotificationClickHandler::handled,
            [this](const NotificationResponse& response) { handled.push_back(response); });
    }

    // Runs the post to completion. By default delivery is still wanted when checked.
    void post(
        NotifyDesktopNotification notification,
        std::function<bool()> canDeliver = [] { return true; }) {
        run(desktop.post(std::move(notification), std::move(canDeliver), postedBy));
    }
    /// Responses with `action` the handler has dealt with so far.
    std::size_t handledWith(const QString& action) const {
        return std::count_if(handled.begin(), handled.end(), [&](const auto& response) {
            return response.actionIdentifier == action;
        });
    }
    /// Waits until the handler has dealt with `count` responses with `action`
    /// (the daemon also reports each clicked notification closed).
    void awaitHandled(std::size_t count,
                      const QString& action = NotificationResponse::defaultAction) {
        // Spins the event loop until enough matching responses have come in; the daemon's separate
        // close report does not count.
        ASSERT_TRUE(spinUntil([&] { return handledWith(action) >= count; }))
            << "only " << handledWith(action) << " responses handled";
    }
    // Takes the client and the ids by value, so both stay alive across the await.
    static QCoro::Task<void> markWith(std::shared_ptr<NotifyAPI> client, QStringList ids) {
        co_await client->markRead(std::move(ids));
    }

    // Held by pointer so that a test can destroy it and leave no notification service on the bus.
    std::unique_ptr<fake::FakeNotificationDaemon> daemon;
    NotificationCenter center;
    DesktopNotifications desktop{center, *defaults};
    NotifyPostedBy postedBy{QStringLiteral("acme.example:cses_notify-member"), acmeInbox};

    // Reset by a test to stand for no application model, which makes clicks change nothing.
    std::optional<QUrl> currentInbox = acmeInbox;
    std::vector<QUrl> opened;
    std::vector<std::pair<QStringList, std::optional<QString>>> marked;
    // Can be replaced during a test; the click handler calls this member each time, so a
    // replacement takes effect for later clicks.
    NotificationClick::MarkRead markRead = [this](QStringList ids, std::optional<QString> by) {
        marked.emplace_back(ids, by);
        return markWith(api(), std::move(ids));
    };
    // Arguments, in order: the current inbox, an opener that records the URL and reports success,
    // and the mark-read call forwarding to markRead.
    NotificationClickHandler clicks{center, [this] { return currentInbox; },
                                    [this](const QUrl& url) {
                                        opened.push_back(url);
                                        return true;
                                    },
                                    [this](QStringList ids, std::optional<QString> by) {
                                        return markRead(std::move(ids), std::move(by));
                                    }};
    std::vector<NotificationResponse> handled;
};

TEST_F(DesktopNotificationsTest, PostsEachItemWithADefaultActionAndAsksForSoundOnlyWhenWanted) {
    post(item("n1", QStringLiteral("/items/1"), true));
    post(item("n2"));
    ASSERT_EQ(daemon->sent().size(), 2u);
    const Sent& loud = daemon->sent()[0];
    const Sent& quiet = daemon->sent()[1];
    EXPECT_EQ(loud.appName, QStringLiteral("Corvane Penlow"));
    EXPECT_EQ(loud.summary, QStringLiteral("Notes are ready"));
    EXPECT_EQ(loud.body, QStringLiteral("Your call notes are ready to read."));
    // Each post carries the "default" action first, so a plain click on the body maps to the
    // default response.
    EXPECT_TRUE(loud.actions.size() >= 2 && loud.actions[0] == QLatin1String("default"));
    EXPECT_EQ(loud.replacesID, 0u);
    // -1 leaves the display time to the notification service, as the notifications standard
    // defines it.
    EXPECT_EQ(loud.expireTimeout, -1);
    EXPECT_EQ(loud.hints.value(QStringLiteral("sound-name")).toString(),
              QStringLiteral("message-new-instant"));
    EXPECT_FALSE(loud.hints.contains(QStringLiteral("suppress-sound")));
    EXPECT_FALSE(quiet.hints.contains(QStringLiteral("sound-name")));
    // A quiet item asks the service to suppress sound rather than just leaving out a sound name.
    EXPECT_EQ(quiet.hints.value(QStringLiteral("suppress-sound")), QVariant(true));

    // The same item again while it is on screen replaces it. (The post may
    // move what `sent()` holds: the id is kept by value.)
    const auto quietID = quiet.id;
    post(item("n2"));
    ASSERT_EQ(daemon->sent().size(), 3u);
    EXPECT_EQ(daemon->sent()[2].replacesID, quietID);
}

TEST_F(DesktopNotificationsTest, AuthorisedOnlyWhileANotificationServiceIsOnTheBus) {
    // Authorisation follows whether a service is on the bus; after the daemon is gone a post
    // throws DesktopNotificationsOff.
    EXPECT_EQ(run(desktop.authorization()), NotificationAuthorization::authorized);
    daemon.reset();
    EXPECT_EQ(run(desktop.authorization()), NotificationAuthorization::denied);
    EXPECT_THROW(post(item("n1")), DesktopNotificationsOff);
}

// Every path here must throw CancellationError and leave nothing sent.
TEST_F(DesktopNotificationsTest, DeliveryNoLongerWantedIsACancellationAndSendsNothing) {
    EXPECT_THROW(post(item("n1"), [] { return false; }), CancellationError);
    int asked = 0;
    // Still wanted before the authorisation check, no longer after it.
    EXPECT_THROW(post(item("n1"), [&] { return ++asked == 1; }), CancellationError);
    // The delivery check runs twice: before the authorisation check and again after it.
    EXPECT_EQ(asked, 2);
    defaults->setBoolean(NotifyDefaultsStore::desktopNotificationsKey, false);
    EXPECT_THROW(post(item("n1")), CancellationError);
    EXPECT_TRUE(daemon->sent().empty());

    // Only the Boolean false stops a post.
    defaults->setString(NotifyDefaultsStore::desktopNotificationsKey, QStringLiteral("false"));
    post(item("n1"));
    EXPECT_EQ(daemon->sent().size(), 1u);
}

TEST_F(DesktopNotificationsTest, ARefusalOfTheServiceIsThrownWithItsKind) {
    // An access-denied error from the bus becomes the notAllowed kind, carrying the service's
    // message.
    daemon->refuseWith(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                       QStringLiteral("Notifications are blocked for this program"));
    try {
        post(item("n1"));
        FAIL() << "a refused notification was posted";
    } catch (const NotificationCenterError& refusal) {
        EXPECT_EQ(refusal.kind(), NotificationCenterError::Kind::notAllowed);
        EXPECT_EQ(refusal.localizedDescription(),
                  QStringLiteral("Notifications are blocked for this program"));
    }
    // Any other error becomes the failed kind, and the feed model prefixes its description when
    // reporting it.
    daemon->refuseWith(QStringLiteral("org.freedesktop.Notifications.Error.Full"),
                       QStringLiteral("Too many notifications"));
    try {
        post(item("n1"));
        FAIL() << "a refused notification was posted";
    } catch (const NotificationCenterError& refusal) {
        EXPECT_EQ(refusal.kind(), NotificationCenterError::Kind::failed);
        EXPECT_EQ(NotifyFeedModel::deliveryLine(std::current_exception()),
                  QStringLiteral("A notification could not be shown: Too many notifications"));
    }
}

// A relative link resolves against the inbox's site, and an item without a link opens the inbox.
// Both items are marked read under the session that posted them.
TEST_F(DesktopNotificationsTest, AClickOpensTheLinkOrTheInboxAndMarksTheItemRead) {
    notify.publish({.id = "n1"});
    notify.publish({.id = "n2"});
    post(item("n1", QStringLiteral("/items/1")));
    post(item("n2"));
    ASSERT_EQ(daemon->open().size(), 2u);

    daemon->click(daemon->sent()[0].id);
    awaitHandled(1);
    daemon->click(daemon->sent()[1].id);
    awaitHandled(2);

    EXPECT_EQ(opened,
              (std::vector<QUrl>{QUrl(QStringLiteral("https://acme.example/items/1")), acmeInbox}));
    EXPECT_EQ(notify.readIDs(), (std::vector<std::string>{"n1", "n2"}));
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0].second, postedBy.session);
    EXPECT_EQ(marked[0].first, QStringList{QStringLiteral("n1")});
}

TEST_F(DesktopNotificationsTest, DismissalsOtherActionsAndForeignNotificationsDoNothing) {
    notify.publish({.id = "n1"});
    post(item("n1"));
    post(item("n2"));
    const uint first = daemon->sent()[0].id;
    const uint second = daemon->sent()[1].id;

    // 4242 is no notification the daemon handed out, so the handler gets no response for it.
    daemon->click(4242); // not ours: no response at all
    daemon->dismiss(first);
    awaitHandled(1, NotificationResponse::dismissAction);
    daemon->click(second, QStringLiteral("snooze"));
    awaitHandled(1, QStringLiteral("snooze"));

    // The response identifier is "notify-" followed by the item id.
    EXPECT_EQ(handled[0].identifier, QStringLiteral("notify-n1"));
    EXPECT_EQ(handled[1].identifier, QStringLiteral("notify-n2"));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(marked.empty());
    // Neither a dismissal nor another action may reach the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

// With no inbox, even an absolute link is not opened and nothing is marked.
TEST_F(DesktopNotificationsTest, AClickWithoutTheApplicationModelChangesNothing) {
    post(item("n1", QStringLiteral("https://docs.example/n1")));
    currentInbox.reset();
    daemon->click(daemon->sent()[0].id);
    awaitHandled(1);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(marked.empty());
}

/// The whole road: the feed model polls the service over loopback, posts
/// through the bus, and a click marks the item read for the member who got it.
TEST_F(DesktopNotificationsTest, AFeedItemClickedAfterTheMemberSwitchedIsOpenedButNotMarked) {
    auto clock = std::make_shared<ManualClock>();
    QString org = QStringLiteral("acme.example");
    // The session key is the current org and token, read each time it is called, so later changes
    // to either are seen.
    const auto sessionKey = [&]() -> std::optional<QString> {
        return org + QLatin1Char(':') + tokens.token;
    };
    NotifyFeedModel model(
        [this] { return std::static_pointer_cast<NotifyFeedAPI>(api()); }, sessionKey,
        [&](NotifyDesktopNotification notification) {
            const QString kept = tokens.token;
            return desktop.post(
                std::move(notification), [&, kept] { return tokens.token == kept; },
                NotifyPostedBy{*sessionKey(), QUrl(QStringLiteral("https://%1/inbox").arg(org))});
        },
        std::make_shared<NotifyDefaultsStore>(*defaults), clock);
    // From here on, clicks mark read through the feed model, which takes the posting session into
    // account.
    markRead = [&](QStringList ids, std::optional<QString> by) {
        marked.emplace_back(ids, by);
        return model.markRead(std::move(ids), std::move(by));
    };

    // The first poll only records what exists, so items published after it are the ones posted.
    run(model.poll()); // seeds history
    const std::string now = clock->now().toString(Qt::ISODateWithMs).toStdString();
    notify.publish({.id = "n1", .link = "items/1", .createdAt = now});
    notify.publish({.id = "n2", .createdAt = now});
    // Thirty seconds pass on the manual clock before the next poll.
    clock->advance(std::chrono::seconds(30));
    run(model.poll());
    ASSERT_EQ(daemon->sent().size(), 2u);
    EXPECT_EQ(model.unread(), 2);

    // The member signs into another organisation; the click on the first
    // organisation's item opens it there and marks nothing with the new token.
    org = QStringLiteral("other.example");
    tokens.token = QStringLiteral("cses_other-member");
    notify.acceptToken("cses_other-member");
    // The poll posts the newest item first, so sent()[0] is n2 and sent()[1] is n1.
    daemon->click(daemon->sent()[1].id); // n1: the newest first
    awaitHandled(1);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://acme.example/items/1"))});
    EXPECT_TRUE(notify.readIDs().empty());

    // Back as the member who got them: a click marks read.
    org = QStringLiteral("acme.example");
    tokens.token = QStringLiteral("cses_notify-member");
    // n2 has no link, so the click opens the inbox and marks n2 under the matching session.
    daemon->click(daemon->sent()[0].id);
    awaitHandled(2);
    EXPECT_EQ(opened.back(), acmeInbox);
    EXPECT_EQ(notify.readIDs(), std::vector<std::string>{"n2"});
}

class MarkupTest : public DesktopNotificationsTest {
protected:
    // The daemon also reports body-markup, so bodies are sent escaped.
    MarkupTest()
        : DesktopNotificationsTest(
              {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}) {}
};

const QString markupTitle = QStringLiteral("<b>Tom</b> & Jerry");
const QString markupBody = QStringLiteral("<a href=\"https://evil.example\">open</a> & more");

// The title is plain text by the notifications standard: escaping it would
// show "Tom &amp; Jerry". Only a body read as markup is escaped.
TEST_F(MarkupTest, OnlyTheBodyIsEscapedForAServiceThatReadsMarkup) {
    // The title goes unchanged, while the body's angle brackets, quotes and ampersand become
    // entities.
    post({QStringLiteral("n1"), markupTitle, markupBody, std::nullopt, false});
    ASSERT_EQ(daemon->sent().size(), 1u);
    EXPECT_EQ(daemon->sent()[0].summary, markupTitle);
    EXPECT_EQ(daemon->sent()[0].body,
              QStringLiteral("&lt;a href=&quot;https://evil.example&quot;&gt;open&lt;/a&gt; "
                             "&amp; more"));
}

TEST_F(DesktopNotificationsTest, TextGoesUnchangedToAServiceThatReadsNoMarkup) {
    // Without body-markup both fields go exactly as given.
    post({QStringLiteral("n1"), markupTitle, markupBody, std::nullopt, false});
    ASSERT_EQ(daemon->sent().size(), 1u);
    EXPECT_EQ(daemon->sent()[0].summary, markupTitle);
    EXPECT_EQ(daemon->sent()[0].body, markupBody);
}

// http and https links with a host are kept. Relative paths resolve against the inbox, and a
// protocol-relative link gets https. Other schemes and an invalid host fall back to the inbox.
TEST(NotificationClickTest, DestinationIsAnHttpAddressWithAHostOrTheInbox) {
    const struct {
        std::optional<QString> link;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("https://acme.example/inbox")},
        {QStringLiteral("https://docs.example/a?b=1"),
         QStringLiteral("https://docs.example/a?b=1")},
        {QStringLiteral("http://docs.example/a"), QStringLiteral("http://docs.example/a")},
        {QStringLiteral("/items/42"), QStringLiteral("https://acme.example/items/42")},
        {QStringLiteral("items/42"), QStringLiteral("https://acme.example/items/42")},
        {QStringLiteral("//other.example/p"), QStringLiteral("https://other.example/p")},
        {QStringLiteral("mailto:someone@example.com"),
         QStringLiteral("https://acme.example/inbox")},
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("https://acme.example/inbox")},
        {QStringLiteral("javascript:alert(1)"), QStringLiteral("https://acme.example/inbox")},
        {QStringLiteral("http://exa mple/x"), QStringLiteral("https://acme.example/inbox")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationClick::destination(c.link, acmeInbox).toString(), c.expected)
            << c.link.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(NotificationClickTest, ANotificationThatIsNoFeedItemIsIgnored) {
    int opened = 0;
    int marked = 0;
    // A payload with a link and a numeric id; the handler must neither open nor mark for it.
    QVariantMap userInfo{{QStringLiteral("link"), QStringLiteral("https://docs.example/")},
                         {QStringLiteral("id"), 42}};
    run(NotificationClick::handleNotificationClick(
        userInfo, [] { return std::optional<QUrl>(acmeInbox); },
        [&](const QUrl&) { return ++opened > 0; },
        [&](QStringList, std::optional<QString>) -> QCoro::Task<void> {
            ++marked;
            // The lambda is not itself a coroutine, so it returns an already finished task.
            return []() -> QCoro::Task<void> {
                co_return;
            }();
        }));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(marked, 0);
}

} // namespace
