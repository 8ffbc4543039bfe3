/*
 * Exercises the popover and the "main" no-tray window over AppModelTest's fake services.
 * showPopover builds a WindowRegistry on the harness engine and registers the application's
 * windows. It wraps model, feed, registry and workspace in a ViewContext, gives that context back
 * to the registry and loads the popover; presenters are then looked up as its children. Tests
 * store sessions, script open calls or poll a notification feed, call started(), show the popover
 * and compare presenter properties. shoot then saves the picture and fails on empty sections, QML
 * warnings or texts no screen reader reads, while gates held by the fake server keep a request
 * pending so an in-between state can be shown.
 */
#include "app/app_fixture.h"
#include "app/calls/capture_status_presenter.h"
#include "app/shell/feed_hooks.h"
#include "app/shell/popover_controller.h"
#include "app/shell/popover_presenter.h"
#include "app/shell/toolbar_presenter.h"
#include "app/shell/view_context.h"
#include "app/shell/window_catalog.h"
#include "app/shell/window_registry.h"
#include "fake_services/fake_notify_service.h"
#include "notify/notify_api.h"
#include "notify/notify_defaults_store.h"
#include "popover_window.h"
#include "view_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace penlow::test {
namespace {

// The popover and the no-tray window over the application model in the
// states the member meets; every state loads without a QML warning and is
// kept as a screenshot when scripts/screenshots runs.
class PopoverViewsTest : public AppModelTest {
protected:
    // Releases in the reverse of creation order: the popover first, then the context it was loaded
    // with, then the registry the context points to, and the feed last.
    void TearDown() override {
        if (popoverWindow)
            delete popoverWindow.data();
        context.reset();
        windows.reset();
        feed.reset();
        AppModelTest::TearDown();
    }

    QQuickWindow& showPopover() {
        // feed is null here unless pollFeed ran first, and the context takes it as it is.
        windows = std::make_unique<WindowRegistry>(harness.engine);
        addAppWindows(*windows);
        context = std::make_unique<ViewContext>(model.get(), nullptr, feed.get(), windows.get(),
                                                workspace);
        // The registry and the context refer to each other, so the context can be handed over only
        // after it exists.
        windows->setContext(context.get());
        popoverWindow = loadPopover(harness, *context, controller);
        EXPECT_TRUE(popoverWindow) << warnings();
        // One grab renders the window, so sizes and positions are laid out before tests read them.
        ViewHarness::grab(*popoverWindow);
        return *popoverWindow;
    }

    template <typename Presenter> Presenter* presenter() {
        // findChild returns the first matching descendant, or null when the popover holds none.
        return popoverWindow->findChild<Presenter*>();
    }

    void shoot(const QString& name) {
        ViewHarness::saveShot(name, ViewHarness::grab(*popoverWindow));
        expectNoEmptySections(name);
        EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
        // Every shown text must reach a screen reader; any text that does not is listed, joined by
        // " | ".
        EXPECT_EQ(
            ViewHarness::unreadTexts(*popoverWindow).join(QStringLiteral(" | ")).toStdString(), "")
            << "read out by no screen reader";
    }

    /// A section with nothing to show takes no room: shown but empty, it
    /// would still add the column's spacing, a gap under what comes before.
    void expectNoEmptySections(const QString& state) {
        QQuickItem* column = nullptr;
        for (QQuickItem* item : popoverWindow->findChildren<QQuickItem*>())
            if (item->objectName() == u"menuContent")
                column = item;
        ASSERT_TRUE(column);
        // Nor do two dividers follow each other where a section between
        // them takes no room.
        const auto divider = [](const QQuickItem* item) {
            // A divider here is any Rectangle that is at most 1 high.
            return item->inherits("QQuickRectangle") && item->height() <= 1;
        };
        const QQuickItem* before = nullptr;
        // Hidden sections are skipped and before keeps the last visible one, so a divider, a
        // hidden section and another divider count as two dividers in a row.
        for (const QQuickItem* section : column->childItems()) {
            if (!section->isVisible())
                continue;
            EXPECT_GT(section->height(), 0)
                << state.toStdString() << ": an empty " << section->metaObject()->className()
                << " at y " << section->y();
            EXPECT_FALSE(before && divider(before) && divider(section))
                << state.toStdString() << ": two dividers at y " << before->y() << " and "
                << section->y();
            before = section;
        }
    }

    /// Opens a toolbar menu as the member does, with a press on `itemName`,
    /// and keeps the screen with the popover and the menu.
    void shootMenu(const QString& itemName, Qt::MouseButton button, const QString& shot) {
        QQuickItem* item = nullptr;
        for (QQuickItem* candidate : popoverWindow->findChildren<QQuickItem*>())
            if (candidate->objectName() == itemName)
                item = candidate;
        ASSERT_TRUE(item) << itemName.toStdString();
        const QPoint centre =
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(popoverWindow, button, {}, centre);
        // The menu is a QWidget popup, so the wait is on QApplication's active popup rather than
        // on the QML window.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        // The picture is the top-left 760 by 720 region of the screen rather than the popover
        // alone, so the menu shows with it.
        ViewHarness::saveShot(shot, ViewHarness::grabScreen(QRect(0, 0, 760, 720)));
        // The menu is a popup of its own: the popover stays.
        EXPECT_TRUE(popoverWindow->isVisible());
        // The menu must be closed here: left open, the next shootMenu's wait would find this menu
        // at once.
        menu->close();
        EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
    }

    /// The member's feed on acme's notification service, polled once.
    void pollFeed() {
        // The notification API's base URL points at the https host held in the fixture's acme,
        // under /notify, where the fake notify service below is mounted.
        defaults->setString(NotifyAPI::baseURLKey,
                            QStringLiteral("https://") + acme + QStringLiteral("/notify"));
        feed = std::make_unique<NotifyFeedModel>(
            FeedHooks::api(model.get(), HTTPClient(http), *defaults),
            FeedHooks::session(model.get()),
            [](NotifyDesktopNotification) -> QCoro::Task<void> { co_return; },
            std::make_shared<NotifyDefaultsStore>(*defaults), clock);
        // The poll runs to completion once, so the unread count and the feed's line are set before
        // showPopover.
        run(feed->poll());
    }

    std::string warnings() const { return harness.warnings().join('\n').toStdString(); }
    std::string manifestPath(const std::string& id) const {
        // For an id "c1" this gives meet.root() + "/c1/recording/manifest".
        return meet.root() + "/" + id + "/recording/manifest";
    }

    fake::FakeNotifyService notify{server, "/notify"};
    std::unique_ptr<NotifyFeedModel> feed;
    ViewHarness harness;
    PopoverController controller;
    std::unique_ptr<WindowRegistry> windows;
    std::unique_ptr<ViewContext> context;
    QPointer<QQuickWindow> popoverWindow;
};

TEST_F(PopoverViewsTest, SignedOut) {
    // No session is stored, so the model starts signed out.
    started();
    showPopover();
    auto* toolbar = presenter<ToolbarPresenter>();
    ASSERT_TRUE(toolbar);
    EXPECT_FALSE(toolbar->signedIn());
    EXPECT_EQ(toolbar->accountHelp(), QStringLiteral("Sign in…"));
    // A build without an update feed says why its update entries are off.
    EXPECT_FALSE(toolbar->canCheckForUpdates());
    EXPECT_EQ(toolbar->updatesHelp(), QStringLiteral("Updates come with your system's packages."));
    EXPECT_EQ(presenter<PopoverPresenter>()->updatesHelp(), toolbar->updatesHelp());
    // Idle and signed out: no saved call, no search, no open call below
    // "Take notes".
    EXPECT_FALSE(presenter<PopoverPresenter>()->showIdlePanel());
    shoot(QStringLiteral("popover-signed-out"));

    // Signed out, the account button opens the sign-in window, no menu.
    int menus = 0;
    // Counts menu requests: while signed out, pressing the account button must emit none and show
    // the login window instead, which is closed again at the end.
    QObject::connect(toolbar, &ToolbarPresenter::accountMenuRequested, [&] { ++menus; });
    toolbar->pressAccount();
    EXPECT_EQ(menus, 0);
    ASSERT_TRUE(windows->window(QStringLiteral("login")));
    EXPECT_TRUE(windows->window(QStringLiteral("login"))->isVisible());
    windows->window(QStringLiteral("login"))->close();
}

TEST_F(PopoverViewsTest, LoadingOpenCalls) {
    storeSession(acme, meet.token());
    started();
    auto gate = std::make_shared<fake::Gate>();
    // The gate holds the empty meetings list, so refreshOpenCalls stays pending.
    server.script(
        "GET", meet.root(),
        fake::FakeResponse::json(200, {{"meetings", nlohmann::json::array()}}).heldBy(gate));
    model->refreshOpenCalls();
    // The popover is shown only once the request waits at the gate, so loadingOpenCalls is true.
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));
    showPopover();
    EXPECT_TRUE(presenter<PopoverPresenter>()->loadingOpenCalls());
    shoot(QStringLiteral("popover-loading"));
    // Releasing the gate and settling lets the refresh end before teardown.
    gate->release();
    settle();
}

TEST_F(PopoverViewsTest, EachOpenCallIsLaidOutInFullAsItIsFound) {
    // Each call's line wraps in the popover's width, and its buttons follow it.
    const auto expectLaidOutInFull = [&](const QVariantList& calls) {
        ViewHarness::grab(*popoverWindow);
        for (const QVariant& call : calls) {
            const QString line = call.toMap()[QStringLiteral("line")].toString();
            SCOPED_TRACE(line.toStdString());
            QQuickItem* text = nullptr;
            // Walks the item tree breadth first: children are appended while the loop runs, and
            // the walk stops at the first visible item whose text is the call's line.
            QList<QQuickItem*> items{popoverWindow->contentItem()};
            for (qsizetype i = 0; i < items.size() && !text; ++i) {
                items << items[i]->childItems();
                if (items[i]->isVisible() && items[i]->property("text").toString() == line)
                    text = items[i];
            }
            ASSERT_TRUE(text);
            const QList<QQuickItem*> row = text->parentItem()->childItems();
            // The line's parent row must hold exactly two items: the text, then what follows it.
            ASSERT_EQ(row.size(), 2);
            const QFontMetricsF metrics(text->property("font").value<QFont>());
            // A height over one and a half lines means the text wrapped; with a 16 high font, the
            // text must be taller than 24.
            EXPECT_GT(text->height(), 1.5 * metrics.height());
            EXPECT_GE(row[1]->y(), text->y() + text->height());
        }
    };
    storeSession(acme, meet.token());
    openCall(meet, "Roadmap");
    started();
    showPopover();
    settle();
    ASSERT_EQ(model->openCalls().size(), 1u);
    expectLaidOutInFull(presenter<PopoverPresenter>()->openCallsList());

    // Found while the popover shows.
    openCall(meet, "Budget");
    // The second call appears after the popover is shown, and refreshOpenCalls runs to completion
    // before both rows are checked again.
    run(model->refreshOpenCalls());
    ASSERT_EQ(model->openCalls().size(), 2u);
    expectLaidOutInFull(presenter<PopoverPresenter>()->openCallsList());
}

TEST_F(PopoverViewsTest, SignedInWithOpenCallsOneStoppingAndEachMenu) {
    storeSession(acme, meet.token());
    // Data texts show as written: no markup, '&' kept.
    const std::string first = openCall(meet, "Q&A <b>review</b>");
    openCall(meet, "Roadmap");
    started();
    ASSERT_EQ(model->openCalls().size(), 2u);
    auto gate = std::make_shared<fake::Gate>();
    // Holding the first call's manifest request keeps its stop in progress.
    server.script("GET", manifestPath(first),
                  fake::FakeResponse::json(200, nlohmann::json::object()).heldBy(gate));
    bool stopped = false;
    // The coroutine starts at once and runs until it awaits the held request. It sets stopped only
    // after stopOpenCall returns, and stopped lives until the end of the test, where the test
    // waits for it.
    [](AppModel& app, QString id, bool& done) -> QCoro::Task<void> {
        co_await app.stopOpenCall(id, false);
        done = true;
    }(*model, QString::fromStdString(first), stopped);
    ASSERT_TRUE(spinUntil([&] { return gate->waiting() == 1; }));

    showPopover();
    const QVariantList calls = presenter<PopoverPresenter>()->openCallsList();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].toMap()[QStringLiteral("stopHelp")], QStringLiteral("Stopping…"));
    EXPECT_EQ(calls[1].toMap()[QStringLiteral("stopHelp")], QStringLiteral("Stop & write notes"));
    EXPECT_TRUE(presenter<PopoverPresenter>()->showIdlePanel());
    shoot(QStringLiteral("popover-open-calls"));
    shootMenu(QStringLiteral("orgButton"), Qt::LeftButton, QStringLiteral("menu-organisation"));
    shootMenu(QStringLiteral("accountButton"), Qt::LeftButton, QStringLiteral("menu-account"));
    shootMenu(QStringLiteral("title"), Qt::RightButton, QStringLiteral("menu-updates"));

    // The gate is released and the coroutine awaited, so the coroutine does not outlive the test's
    // stopped variable.
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
}

TEST_F(PopoverViewsTest, SavedCall) {
    storeSession(acme, meet.token());
    const std::string call = openCall(meet, "Weekly");
    started();
    // Stopping the call to completion leaves a saved call, and the popover offers notes for it.
    run(model->stopOpenCall(QString::fromStdString(call), false));
    ASSERT_TRUE(model->savedCallID());
    showPopover();
    EXPECT_TRUE(presenter<PopoverPresenter>()->showNotes());
    shoot(QStringLiteral("popover-saved-call"));
}

TEST_F(PopoverViewsTest, InboxWithUnreadItems) {
    storeSession(acme, meet.token());
    notify.acceptToken(meet.token());
    // Three published items give three unread after the single poll.
    for (const char* id : {"n1", "n2", "n3"})
        notify.publish({.id = id});
    started();
    pollFeed();
    ASSERT_EQ(feed->unread(), 3);
    showPopover();
    // Shown, the popover looks for open calls again: the picture waits.
    settle();
    EXPECT_EQ(presenter<PopoverPresenter>()->inboxLabel(), QStringLiteral("Inbox · 3 unread"));
    EXPECT_TRUE(presenter<PopoverPresenter>()->feedLine().isEmpty());
    shoot(QStringLiteral("popover-inbox-unread"));
}

TEST_F(PopoverViewsTest, DesktopNotificationsOnWithTheFeedsLine) {
    // The notification service does not take the member's sign-in.
    storeSession(acme, meet.token());
    started();
    pollFeed();
    ASSERT_FALSE(feed->humanLine().isEmpty());
    ASSERT_TRUE(feed->desktopNotifications());
    showPopover();
    // Shown, the popover looks for open calls again: the picture waits.
    settle();
    EXPECT_EQ(presenter<PopoverPresenter>()->feedLine(), feed->humanLine());
    shoot(QStringLiteral("popover-notifications-line"));
}

TEST_F(PopoverViewsTest, OpenCallWithoutAStartAndSeveralOrganisations) {
    storeSession(acme, meet.token());
    storeSession(beta, betaMeet.token());
    const QString globex = QStringLiteral("globex.example");
    storeSession(globex, "cses_globex-member");
    // The scope guard removes the third organisation's keychain entry when the test leaves, also
    // after a failed assertion.
    const auto forgetGlobex = qScopeGuard([&] { run(keychain.remove(globex)); });
    // The meeting is started but has no start time, so its line ends in "started unknown time".
    fake::FakeMeetService::Meeting meeting;
    meeting.title = "Design review";
    meeting.counterpart = "Initech";
    meeting.status = "live";
    meeting.started = true;
    meeting.acknowledged = true;
    meet.addMeeting(meeting);
    started();
    ASSERT_EQ(model->openCalls().size(), 1u);
    ASSERT_GE(model->knownOrgs().size(), 3u);
    ASSERT_TRUE(model->canChangeOrg());

    showPopover();
    // Shown, the popover looks for open calls again: the picture waits.
    settle();
    const QVariantList calls = presenter<PopoverPresenter>()->openCallsList();
    ASSERT_EQ(calls.size(), 1);
    const QString line = calls[0].toMap()[QStringLiteral("line")].toString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" · started unknown time")));
    // A screen reader reads the row's line, and its buttons say which call
    // they act on.
    QStringList named;
    QList<QQuickItem*> items{popoverWindow->contentItem()};
    // Walks the visible items breadth first and keeps the accessible name of each item whose name
    // or description is the line. That gives the row itself, then its two buttons, which carry the
    // line as their description.
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (QQuickItem* child : items[i]->childItems())
            if (child->isVisible())
                items << child;
        QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(items[i]);
        if (readOut && (readOut->text(QAccessible::Name) == line ||
                        readOut->text(QAccessible::Description) == line))
            named << readOut->text(QAccessible::Name);
    }
    EXPECT_EQ(named.join(QStringLiteral(" | ")).toStdString(),
              (line + QStringLiteral(" | Stop & write notes | Open in browser")).toStdString());
    shoot(QStringLiteral("popover-open-call-unknown-time"));
    // With several organisations the organisation entries are on before the organisation menu is
    // shot.
    EXPECT_TRUE(presenter<ToolbarPresenter>()->orgEntriesEnabled());
    shootMenu(QStringLiteral("orgButton"), Qt::LeftButton,
              QStringLiteral("menu-organisation-several"));
}

TEST_F(PopoverViewsTest, NoTrayWindow) {
    started();
    showPopover();
    QWindow* window = windows->open(QStringLiteral("main"));
    ASSERT_TRUE(window) << warnings();
    EXPECT_EQ(window->title(), QStringLiteral("Corvane"));
    // Opening it again raises the same window.
    EXPECT_EQ(windows->open(QStringLiteral("main")), window);
    auto* shown = qobject_cast<QQuickWindow*>(window);
    ViewHarness::saveShot(QStringLiteral("no-tray-window"), ViewHarness::grab(*shown));
    // Everything it shows fits above its bottom margin: the footer is not cut.
    qreal bottom = 0;
    // Only visible, non-empty, unclipped items whose class name starts with QQuickText count, and
    // bottom is the lowest scene bottom edge among them.
    for (const QQuickItem* item : shown->contentItem()->findChildren<QQuickItem*>())
        if (item->isVisible() && item->height() > 0 && item->clip() == false &&
            QString::fromLatin1(item->metaObject()->className()).startsWith(u"QQuickText"))
            bottom = std::max(bottom, item->mapToScene({0, item->height()}).y());
    // The bound is the window's height less a margin of 14, with half a pixel to spare: a 400 high
    // window allows text down to 386.5.
    EXPECT_LE(bottom, shown->height() - 14 + 0.5) << "window " << shown->height();
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

// Opened from the popover, the take-notes and sign-in windows first show at
// the centre of the screen, not in its corner over the popover.
TEST_F(PopoverViewsTest, TakeNotesAndSignInWindowsOpenCentred) {
    started();
    showPopover();
    for (const char* id : {"call", "login"}) {
        auto* window = qobject_cast<QQuickWindow*>(windows->open(QString::fromLatin1(id)));
        ASSERT_TRUE(window) << warnings();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ViewHarness::grab(*window);
        const QPoint centre = window->screen()->availableGeometry().center();
        // The two centres may differ by 2 in x and y together: a window centred at 961,541 against
        // 960,540 passes, while one at 962,541 fails.
        EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2)
            << id << " at " << window->x() << "," << window->y() << " " << window->width() << "x"
            << window->height();
        window->close();
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

// The window stands in for the popover: stopping its call leaves the browser
// alone, as the popover does; only the take-notes window opens the notes.
TEST_F(PopoverViewsTest, NoTrayWindowStopsTheCallWithoutOpeningTheBrowser) {
    storeSession(acme, meet.token());
    started();
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    windows = std::make_unique<WindowRegistry>(harness.engine);
    addAppWindows(*windows);
    // There is no popover and no feed here: the context gets a null feed, and the "main" window is
    // opened from the registry alone.
    context =
        std::make_unique<ViewContext>(model.get(), nullptr, nullptr, windows.get(), workspace);
    windows->setContext(context.get());
    auto* window = qobject_cast<QQuickWindow*>(windows->open(QStringLiteral("main")));
    ASSERT_TRUE(window) << warnings();
    ViewHarness::grab(*window);
    auto* panel = window->findChild<CaptureStatusPresenter*>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->stopEnabled());

    panel->stop();
    // drive runs until the model holds no capture.
    ASSERT_TRUE(drive([&] { return !model->capture(); }));
    EXPECT_TRUE(model->savedCallID());
    // The stop opened nothing through the workspace.
    EXPECT_TRUE(workspace.opened.empty());
    EXPECT_TRUE(window->isVisible()) << "the stop changes the window in place";
    EXPECT_TRUE(harness.warnings().isEmpty()) << warnings();
}

} // namespace
} // namespace penlow::test
