#pragma once

#include "async/clock.h"
#include "async/task_handle.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <QMessageBox>

namespace penlow {

class AppModel;
class NotifyFeedModel;

/// The application's own work beside its views: after launch the helper
/// installation and the loop that polls the notification feed for the whole
/// run; and every quit request, which asks first while a call is recorded.
class PenlowApplicationDelegate : public QObject {
    Q_OBJECT

public:
    /// The poll loop sleeps on `clock`'s continuous time.
    explicit PenlowApplicationDelegate(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~PenlowApplicationDelegate() override;

    /// Held weakly: none until the application sets them, none again once
    /// they are gone.
    QPointer<AppModel> model;
    QPointer<NotifyFeedModel> notifications;

    /// Seconds between two polls: until the feed's next poll when desktop
    /// notifications are on and one is set, else 30; never below 0.1 nor
    /// above 30 (not a number counts as 30).
    static double pollPause(bool desktopNotifications, std::optional<double> untilNextPoll);

    /// Starts `installHelpers` and the poll loop, and returns at once.
    void applicationDidFinishLaunching(std::function<QCoro::Task<void>()> installHelpers);
    const std::optional<TaskHandle<void>>& notificationTask() const { return m_notificationTask; }

    /// A quit request. Without a call the application quits at once. With
    /// one, a member's request (`canAsk`) shows the question "Quit and keep
    /// the audio on the server?" without blocking the event loop, so the
    /// call keeps uploading while it shows; "Quit" quits, "Cancel" (the
    /// default, and Escape) keeps running. A request that cannot be asked (a
    /// signal, which is also how the session ends) quits as "Quit" does.
    /// Quitting never stops the call: what is uploaded stays on the server.
    void requestQuit(bool canAsk);
    /// The question while it shows.
    QMessageBox* quitQuestion() const { return m_question; }

    /// What the delegate needs of the desktop's session manager.
    struct SessionCommit {
        /// Asks for leave to talk to the member; false when refused.
        std::function<bool()> allowsInteraction;
        /// Gives that leave back once the member has answered.
        std::function<void()> release;
        /// Asks the session manager to keep the session going.
        std::function<void()> cancel;
    };
    /// The session manager's commit request: a logout that may still be
    /// cancelled, or only a save of the session. It never quits: the
    /// application ends when the session really does (a signal). With a
    /// call and leave to interact, the quit question is asked and answered
    /// before this returns, as the session manager waits for it; "Cancel"
    /// asks it to keep the session, so the call goes on.
    void commitData(const SessionCommit& session);

Q_SIGNALS:
    /// The application is to end now, with status 0.
    void terminate();

private:
    /// "Quit and keep the audio on the server?", "Cancel" its default.
    QMessageBox* makeQuitQuestion(QAbstractButton*& quit);
    static QCoro::Task<void> pollLoop(QPointer<PenlowApplicationDelegate> self,
                                      std::shared_ptr<Clock> clock, CancellationToken token);

    std::shared_ptr<Clock> m_clock;
    std::optional<TaskHandle<void>> m_notificationTask;
    QPointer<QMessageBox> m_question;
};

} // namespace penlow
