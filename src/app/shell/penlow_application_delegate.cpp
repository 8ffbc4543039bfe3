/*
 * Runs the launch work and the feed's poll loop, and turns quit requests and session-manager
 * commit requests into either the terminate signal or the quit question.
 * applicationDidFinishLaunching starts a task that polls the feed, works out a pause and sleeps,
 * over and over until it is cancelled, and the destructor cancels it. requestQuit and commitData
 * build the same question through makeQuitQuestion and share m_question, so only one question is
 * tracked at a time. requestQuit opens it without blocking, while commitData runs it modally.
 */
#include "app/shell/penlow_application_delegate.h"

#include "app/model/app_model.h"
#include "notify/notify_feed_model.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace penlow {

PenlowApplicationDelegate::PenlowApplicationDelegate(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock)) {
}

// Cancelling ends the loop at its next check or sleep. The question is made without a parent, so
// the delegate deletes any question still open.
PenlowApplicationDelegate::~PenlowApplicationDelegate() {
    if (m_notificationTask)
        m_notificationTask->cancel();
    delete m_question.data();
}

// For example, notifications on with 0.02 s to go gives 0.1; with 45 s to go it gives 30;
// notifications off gives 30 whatever is passed.
double PenlowApplicationDelegate::pollPause(bool desktopNotifications,
                                            std::optional<double> untilNextPoll) {
    double pause = 30;
    if (desktopNotifications && untilNextPoll)
        pause = *untilNextPoll;
    if (std::isnan(pause))
        return 30;
    return std::clamp(pause, 0.1, 30.0);
}

void PenlowApplicationDelegate::applicationDidFinishLaunching(
    std::function<QCoro::Task<void>()> installHelpers) {
    if (installHelpers)
        TaskHandle<void>(
            [install = std::move(installHelpers)](CancellationToken) { return install(); });
    // The loop holds the delegate only through a QPointer, so a loop still suspended after the
    // delegate is gone ends at its next check instead of touching it.
    m_notificationTask.emplace([self = QPointer<PenlowApplicationDelegate>(this),
                                clock = m_clock](CancellationToken token) {
        return pollLoop(self, clock, std::move(token));
    });
}

QCoro::Task<void> PenlowApplicationDelegate::pollLoop(QPointer<PenlowApplicationDelegate> self,
                                                      std::shared_ptr<Clock> clock,
                                                      CancellationToken token) {
    while (!token.isCancelled()) {
        // The delegate is let go again before the poll; only the feed model
        // is held through the pass.
        if (!self)
            co_return;
        QPointer<NotifyFeedModel> feed = self->notifications;
        if (!feed)
            co_return;
        // The feed is held through a QPointer and checked again after the await, because it may be
        // destroyed while the poll is suspended.
        co_await feed->poll(token);
        if (!feed)
            co_return;
        std::optional<double> until;
        if (const auto next = feed->nextPollAt())
            until = toSeconds(*next - clock->uptime());
        const double pause = pollPause(feed->desktopNotifications(), until);
        try {
            // Cancellation during the sleep arrives as CancellationError; catching it ends the
            // loop quietly.
            co_await clock->sleep(seconds(pause), token);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

void PenlowApplicationDelegate::requestQuit(bool canAsk) {
    // The application quits at once when there is no model, when capture() is false, or when the
    // request cannot ask.
    if (!model || !model->capture() || !canAsk) {
        Q_EMIT terminate();
        return;
    }
    // A second request while the question shows brings that question forward instead of opening
    // another.
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    QAbstractButton* quit = nullptr;
    QMessageBox* question = makeQuitQuestion(quit);
    m_question = question;
    // Only the Quit button emits terminate; Cancel and Escape just close the question. The quit
    // pointer is captured by value for this comparison.
    connect(question, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* button) {
        if (button == quit)
            Q_EMIT terminate();
    });
    // Answered or closed: the next quit asks again.
    connect(question, &QDialog::finished, this, [this, question] {
        // Clears m_question only if it still points at this question, so a newer one is never
        // forgotten.
        if (m_question == question)
            m_question = nullptr;
        question->deleteLater();
    });
    // Shown without a nested event loop: the call goes on uploading.
    question->open();
}

QMessageBox* PenlowApplicationDelegate::makeQuitQuestion(QAbstractButton*& quit) {
    auto* question = new QMessageBox(QMessageBox::Warning, tr("Corvane"),
                                     tr("Quit and keep the audio on the server?"));
    // Plain text keeps the translated strings from being read as rich text.
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(
        tr("Everything already uploaded stays; unsent audio will be lost."));
    QPushButton* cancel = question->addButton(tr("Cancel"), QMessageBox::RejectRole);
    quit = question->addButton(tr("Quit"), QMessageBox::AcceptRole);
    // Cancel is both the default and the escape button, so Enter or Escape keeps the application
    // running.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    return question;
}

void PenlowApplicationDelegate::commitData(const SessionCommit& session) {
    // Without a call, or when the session manager refuses interaction, the commit goes on without
    // a question.
    if (!model || !model->capture() || !session.allowsInteraction())
        return;
    // A question the member left open is replaced by the one the session
    // manager waits for.
    delete m_question.data();
    QAbstractButton* quit = nullptr;
    QMessageBox* question = makeQuitQuestion(quit);
    m_question = question;
    // The session manager waits for the answer: here alone the question
    // holds the event loop.
    question->exec();
    // The clicked button is read before the question is deleted.
    const bool quitting = question->clickedButton() == quit;
    m_question = nullptr;
    delete question;
    // Leave to interact is given back first; the session is then asked to continue only when the
    // answer was not Quit.
    session.release();
    if (!quitting)
        session.cancel();
}

} // namespace penlow
