#include "app/app_fixture.h"
#include "app/shell/feed_hooks.h"
#include "app/shell/penlow_application_delegate.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace penlow::test {
namespace {

class AppShellTest : public AppModelTest {
protected:
    /// Requests to the meet server that would stop a recording or end a call.
    int stopRequests() const {
        // Counts each POST whose path ends in "/end", plus each POST to a path ending in
        // "/recording" whose JSON body has "action": "stop"; a body that fails to parse is
        // discarded and not counted. A POST to /m/1/end and a stop POST to /m/1/recording give 2,
        // and a GET to /m/1/end gives 0.
        int n = 0;
        for (const auto& request : server.requests()) {
            if (request.method != "POST")
                continue;
            const auto body = request.json();
            // The bool adds 0 or 1.
            n += request.path.ends_with("/end") ||
                 (request.path.ends_with("/recording") && !body.is_discarded() &&
                  body.value("action", "") == "stop");
        }
        return n;
    }
};

// --- The feed's functions ------------------------------------------------------

TEST_F(AppShellTest, FeedFunctionsWithoutAMemberOrAModel) {
    started();
    // The QPointer turns null when the model is destroyed, which is how the hooks can see it gone.
    QPointer<AppModel> app = model.get();
    int posts = 0;
    // This counts calls that reach the poster; in both cases below none may.
    FeedHooks::Post post = [&posts](NotifyDesktopNotification, std::function<bool()>,
                                    NotifyPostedBy) -> QCoro::Task<void> {
        ++posts;
        co_return;
    };
    // With no member signed in, the session hook gives nullopt and the notifier ends with
    // CancellationError before posting.
    EXPECT_EQ(FeedHooks::session(app)(), std::nullopt);
    EXPECT_THROW(run(FeedHooks::notifier(app, post)(NotifyDesktopNotification{})),
                 CancellationError);

    // Once the model is destroyed, the API hook throws as well.
    model.reset();
    EXPECT_EQ(FeedHooks::session(app)(), std::nullopt);
    EXPECT_THROW(FeedHooks::api(app, HTTPClient(http), *defaults)(), CancellationError);
    EXPECT_THROW(run(FeedHooks::notifier(app, post)(NotifyDesktopNotification{})),
                 CancellationError);
    EXPECT_EQ(posts, 0);
}

TEST_F(AppShellTest, FeedBannerIsNotDeliveredOnceTheMemberChanged) {
    storeSession(acme, meet.token());
    started();
    QPointer<AppModel> app = model.get();
    // The session string is the organisation, a colon, then the token.
    EXPECT_EQ(FeedHooks::session(app)(),
              acme + QLatin1Char(':') + QString::fromStdString(meet.token()));
    EXPECT_TRUE(FeedHooks::api(app, HTTPClient(http), *defaults)());

    std::function<bool()> canDeliver;
    NotifyPostedBy postedBy;
    // The poster keeps the delivery check and the posted-by record so they can be called after the
    // notifier has finished.
    run(FeedHooks::notifier(app,
                            [&](NotifyDesktopNotification, std::function<bool()> check,
                                NotifyPostedBy by) -> QCoro::Task<void> {
                                canDeliver = std::move(check);
                                postedBy = std::move(by);
                                co_return;
                            })(NotifyDesktopNotification{}));
    ASSERT_TRUE(canDeliver);
    EXPECT_TRUE(canDeliver());
    // The posted-by record carries the model's inbox URL.
    EXPECT_EQ(postedBy.inbox, model->inboxURL());

    // Signed out before the banner shows: it is not delivered.
    run(model->signOut());
    // The check is asked again when the banner shows: after a sign-out it says no, and once the
    // model is gone it still answers no.
    EXPECT_FALSE(canDeliver());
    model.reset();
    EXPECT_FALSE(canDeliver());
}

// --- Quitting --------------------------------------------------------------------

TEST_F(AppShellTest, QuitWithoutACallEndsAtOnce) {
    started();
    PenlowApplicationDelegate delegate(clock);
    delegate.model = model.get();
    QSignalSpy terminated(&delegate, &PenlowApplicationDelegate::terminate);
    // With no call running, terminate is emitted at once, within requestQuit, and no question is
    // kept.
    delegate.requestQuit(true);
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_FALSE(delegate.quitQuestion());
}

TEST_F(AppShellTest, QuitDuringACallAsksAndNeverStopsIt) {
    storeSession(acme, meet.token());
    started();
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    PenlowApplicationDelegate delegate(clock);
    delegate.model = model.get();
    QSignalSpy terminated(&delegate, &PenlowApplicationDelegate::terminate);

    // With a call running, asking leads to a question instead of terminate.
    delegate.requestQuit(true);
    QMessageBox* question = delegate.quitQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Quit and keep the audio on the server?"));
    EXPECT_EQ(question->informativeText(),
              QStringLiteral("Everything already uploaded stays; unsent audio will be lost."));
    // Cancel is both the default and the escape button, so Enter and Escape alike keep the call.
    ASSERT_EQ(question->buttons().size(), 2);
    EXPECT_EQ(question->defaultButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(question->escapeButton(), question->defaultButton());
    // The question does not hold the event loop: the call goes on meanwhile.
    EXPECT_TRUE(question->isVisible());
    EXPECT_TRUE(spinUntil([&] { return !audio->stopped && model->capture(); }));

    // Escape is "Cancel": the call keeps going.
    QTest::keyClick(question, Qt::Key_Escape);
    // The question is dropped once answered; spinUntil lets that happen through the event loop.
    EXPECT_TRUE(spinUntil([&] { return !delegate.quitQuestion(); }));
    EXPECT_EQ(terminated.count(), 0);
    EXPECT_TRUE(model->capture());

    delegate.requestQuit(true);
    question = delegate.quitQuestion();
    ASSERT_TRUE(question);
    QAbstractButton* quit = nullptr;
    // The button is found by its text; with several matches the last one wins.
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QStringLiteral("Quit"))
            quit = button;
    ASSERT_TRUE(quit);
    // Quitting here emits terminate, yet the audio is not stopped and no end or stop request
    // reaches the server.
    quit->click();
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_FALSE(audio->stopped);
    EXPECT_EQ(stopRequests(), 0);
}

TEST_F(AppShellTest, ASignalDuringACallQuitsWithoutAsking) {
    storeSession(acme, meet.token());
    started();
    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));
    PenlowApplicationDelegate delegate(clock);
    delegate.model = model.get();
    QSignalSpy terminated(&delegate, &PenlowApplicationDelegate::terminate);
    // Without asking, a quit during a call ends at once with no question, and still sends no stop
    // request.
    delegate.requestQuit(false);
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_FALSE(delegate.quitQuestion());
    EXPECT_EQ(stopRequests(), 0);
}

// The session manager's commit request comes before a logout that may
// still be cancelled, and for a mere save of the session: it never quits.
TEST_F(AppShellTest, TheSessionManagersCommitRequestAsksDuringACallAndNeverQuits) {
    struct Manager {
        bool allows = true;
        int asked = 0;
        int released = 0;
        int cancelled = 0;
    };
    const auto commit = [](PenlowApplicationDelegate& delegate, Manager& manager) {
        // In order, the callbacks passed are the request for leave to interact, which returns
        // `allows`, the release of interaction, and the cancellation of the session's end.
        delegate.commitData({[&manager] {
                                 ++manager.asked;
                                 return manager.allows;
                             },
                             [&manager] { ++manager.released; },
                             [&manager] {
                                 ++manager.cancelled;
                             }});
    };
    // Answers the question the commit request holds the event loop for.
    const auto answerWith = [](PenlowApplicationDelegate& delegate, const QString& text) {
        // The shared_ptr lets the function queue itself again: while no visible question exists it
        // retries on every event loop turn, then clicks the button with the given text.
        auto answer = std::make_shared<std::function<void()>>();
        *answer = [&delegate, text, answer] {
            QMessageBox* question = delegate.quitQuestion();
            if (!question || !question->isVisible()) {
                QTimer::singleShot(0, *answer);
                return;
            }
            for (QAbstractButton* button : question->buttons())
                if (button->text() == text)
                    button->click();
        };
        // The first try is queued before commitData runs, so it only fires on a turn of the event
        // loop that commitData holds.
        QTimer::singleShot(0, *answer);
    };

    storeSession(acme, meet.token());
    started();
    PenlowApplicationDelegate delegate(clock);
    delegate.model = model.get();
    QSignalSpy terminated(&delegate, &PenlowApplicationDelegate::terminate);

    // Without a call: nothing to ask, nothing to keep.
    Manager idle;
    // With no call running, the manager is never asked and nothing is cancelled.
    commit(delegate, idle);
    EXPECT_EQ(idle.asked, 0);
    EXPECT_EQ(idle.cancelled, 0);

    ASSERT_TRUE(run(model->start("Weekly", "Acme", "", true)));

    // "Cancel" keeps the session, and the call.
    Manager kept;
    answerWith(delegate, QStringLiteral("Cancel"));
    commit(delegate, kept);
    // Cancel asks once, releases once and cancels the session's end once.
    EXPECT_EQ(kept.asked, 1);
    EXPECT_EQ(kept.released, 1);
    EXPECT_EQ(kept.cancelled, 1);
    EXPECT_FALSE(delegate.quitQuestion());

    // "Quit" lets the session end; the application ends with it, not here.
    Manager ending;
    // Quit releases interaction without cancelling; the delegate itself still emits no terminate.
    answerWith(delegate, QStringLiteral("Quit"));
    commit(delegate, ending);
    EXPECT_EQ(ending.released, 1);
    EXPECT_EQ(ending.cancelled, 0);

    // No leave to interact (a save of the session, say): nothing shown.
    Manager saving;
    saving.allows = false;
    // Refused leave: the manager is asked, but no question is shown and nothing is cancelled.
    commit(delegate, saving);
    EXPECT_EQ(saving.asked, 1);
    EXPECT_EQ(saving.cancelled, 0);

    // Across all three commits the call stays alive and untouched on the server.
    EXPECT_EQ(terminated.count(), 0);
    EXPECT_TRUE(model->capture());
    EXPECT_FALSE(audio->stopped);
    EXPECT_EQ(stopRequests(), 0);
}

TEST_F(AppShellTest, PollLoopEndsWithoutAFeedModel) {
    // No started() here, so the delegate runs without a feed model.
    PenlowApplicationDelegate delegate(clock);
    bool installed = false;
    // The installer callback runs within applicationDidFinishLaunching, as `installed` is already
    // true when it returns.
    delegate.applicationDidFinishLaunching([&]() -> QCoro::Task<void> {
        installed = true;
        co_return;
    });
    EXPECT_TRUE(installed);
    ASSERT_TRUE(delegate.notificationTask());
    // With no feed model, the notification task must end on its own.
    EXPECT_TRUE(spinUntil([&] { return delegate.notificationTask()->isFinished(); }));
}

} // namespace
} // namespace penlow::test
