/*
 * Holds the take-notes form's fields and derives from them, and from the model, whether start,
 * cancel, sign-in and the call panel apply, all reported through one changed signal. Field edits
 * and the model's capture signals both feed that signal. Member changes and a single timed wait
 * keep the expired flag current. Starting runs as a detached coroutine that emits started only if
 * the presenter still exists and the model reports success.
 */
#include "app/calls/call_window_presenter.h"

#include "app/calls/capture_status_presenter.h"
#include "app/calls/model_error_presenter.h"
#include "app/model/app_model.h"
#include "app/shell/plain_clipboard.h"
#include "async/clock.h"

namespace penlow {

namespace {
bool hasVisibleText(const QString& text) {
    // QString::trimmed drops every Unicode space and line break
    // (QChar::isSpace), not only ASCII ones.
    return !text.trimmed().isEmpty();
}
} // namespace

const QString CallWindowPresenter::disclosureText =
    QStringLiteral("Heads-up: I'm taking notes on this call with a recorder on my side; say so if "
                   "you'd rather I didn't.");

CallWindowPresenter::CallWindowPresenter(AppModel& model, const Workspace& workspace,
                                         std::shared_ptr<Clock> clock, OpenWindow openWindow,
                                         QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_clock(std::move(clock))
    , m_openWindow(std::move(openWindow))
    , m_capture(new CaptureStatusPresenter(model, CaptureStatusPresenter::Place::takeNotesWindow,
                                           {}, m_openWindow, this))
    , m_error(new ModelErrorPresenter(model, workspace, {}, this)) {
    // Every model change that can alter the form's derived properties is relayed as changed.
    for (auto signal : {&AppModel::canStartCaptureChanged, &AppModel::startingCaptureChanged,
                        &AppModel::captureChanged})
        connect(&m_model, signal, this, &CallWindowPresenter::changed);
    connect(&m_model, &AppModel::memberChanged, this, &CallWindowPresenter::watchExpiry);
    // m_expired starts true, and this first reading sets it from the current member.
    watchExpiry();
}

CallWindowPresenter::~CallWindowPresenter() {
    // Cancels the pending wait so the sleeping task stops; otherwise only its weak self would keep
    // it from calling back.
    if (m_expiryWait)
        m_expiryWait->cancel();
}

QString CallWindowPresenter::recordsLine() {
    return QStringLiteral("Records everything this computer plays and your microphone.");
}

void CallWindowPresenter::setTitle(const QString& title) {
    // Equal writes emit nothing, so a binding that writes back the same text does not loop; the
    // other setters follow the same rule.
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void CallWindowPresenter::setCounterpart(const QString& counterpart) {
    if (m_counterpart == counterpart)
        return;
    m_counterpart = counterpart;
    Q_EMIT changed();
}

void CallWindowPresenter::setProject(const QString& project) {
    if (m_project == project)
        return;
    m_project = project;
    Q_EMIT changed();
}

void CallWindowPresenter::setAck(bool ack) {
    if (m_ack == ack)
        return;
    m_ack = ack;
    Q_EMIT changed();
}

bool CallWindowPresenter::startEnabled() const {
    return m_model.canStartCapture() && m_ack && hasVisibleText(m_title) &&
           hasVisibleText(m_counterpart);
}

bool CallWindowPresenter::cancelEnabled() const {
    return !m_model.startingCapture();
}

bool CallWindowPresenter::starting() const {
    return m_model.startingCapture();
}

bool CallWindowPresenter::signInShown() const {
    return m_expired;
}

bool CallWindowPresenter::captureShown() const {
    return m_model.captureObject() != nullptr && !m_model.startingCapture();
}

void CallWindowPresenter::copyDisclosure() {
    copyPlainText(disclosureText);
    // Emits only on the first copy; later copies leave copied true and signal nothing.
    if (!std::exchange(m_copied, true))
        Q_EMIT changed();
}

void CallWindowPresenter::start() {
    if (!startEnabled())
        return;
    // The names go on as typed; what to make of spaces around them is the
    // model's and the server's business.
    runStart(this, &m_model, m_title, m_counterpart, m_project, m_ack);
}

// Static, and takes copies plus a weak pointer, because the presenter can be destroyed while the
// start is awaited. The model pointer must stay valid throughout.
QCoro::Task<void> CallWindowPresenter::runStart(QPointer<CallWindowPresenter> self, AppModel* model,
                                                QString title, QString counterpart, QString project,
                                                bool ack) {
    const bool started = co_await model->start(title, counterpart, project, ack);
    if (self && started)
        Q_EMIT self->started();
}

void CallWindowPresenter::signIn() {
    m_model.prepareSignInForCall();
    m_openWindow(QStringLiteral("login"));
}

void CallWindowPresenter::reset() {
    m_title.clear();
    m_counterpart.clear();
    m_project.clear();
    m_ack = false;
    // m_expired is left alone, since the session state does not depend on the form.
    m_copied = false;
    Q_EMIT changed();
}

void CallWindowPresenter::watchExpiry() {
    if (m_expiryWait) {
        m_expiryWait->cancel();
        m_expiryWait.reset();
    }
    const auto& member = m_model.member();
    const QDateTime now = m_clock->now();
    const bool expired = !member || member->expiresAt <= now;
    if (expired != m_expired) {
        m_expired = expired;
        Q_EMIT changed();
    }
    if (expired)
        return;
    // One wait until the expiry, nothing that ticks meanwhile. A wall clock
    // set forward or back is read again when the wait ends.
    const Duration left = std::chrono::milliseconds(now.msecsTo(member->expiresAt));
    QPointer<CallWindowPresenter> self(this);
    std::shared_ptr<Clock> clock = m_clock;
    // Emplacing only after the reset above means at most one wait exists at a time.
    m_expiryWait.emplace([self, clock, left](CancellationToken token) -> QCoro::Task<void> {
        co_await clock->sleep(left, token);
        // Queued because watchExpiry resets m_expiryWait, the handle holding this very task;
        // called directly, it would do so from inside that task.
        if (self)
            QMetaObject::invokeMethod(self, &CallWindowPresenter::watchExpiry,
                                      Qt::QueuedConnection);
    });
}

} // namespace penlow
