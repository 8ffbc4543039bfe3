/*
 * Turns the application model's current call into the live panel's texts, flags and actions. The
 * constructor follows the model's capture changes; follow rewires connections to the new session's
 * change signals and recomputes; update reads the session (or default facts when there is none),
 * folds in a stop pressed here, derives the content and emits changed. Stop and back check the
 * derived content first, so they do nothing while their buttons are disabled.
 */
#include "app/calls/capture_status_presenter.h"

#include "app/calls/error_notice_presenter.h"
#include "app/model/app_model.h"
#include "capture/encoding/silence_meter.h"

namespace penlow {

CaptureStatusPresenter::CaptureStatusPresenter(AppModel& model, Place place, Dismiss dismissPopover,
                                               OpenWindow openWindow, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_place(place)
    , m_dismissPopover(std::move(dismissPopover))
    , m_openWindow(std::move(openWindow)) {
    connect(&m_model, &AppModel::captureChanged, this, &CaptureStatusPresenter::follow);
    // Run once here so a call the model already holds is shown without waiting for a signal.
    follow();
}

CaptureStatusPresenter::~CaptureStatusPresenter() = default;

void CaptureStatusPresenter::follow() {
    // Dropping the old session's connections first keeps a replaced session from still triggering
    // updates.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_session = m_model.captureObject();
    if (m_session) {
        for (auto signal :
             {&CaptureSession::stateChanged, &CaptureSession::elapsedChanged,
              &CaptureSession::micHealthyChanged, &CaptureSession::systemHealthyChanged,
              &CaptureSession::silentChanged, &CaptureSession::uploadsChanged,
              &CaptureSession::errorChanged, &CaptureSession::errorDetailsChanged,
              &CaptureSession::meetingIDChanged, &CaptureSession::stoppingChanged})
            m_connections.push_back(
                connect(m_session, signal, this, &CaptureStatusPresenter::update));
    }
    update();
}

void CaptureStatusPresenter::update() {
    CaptureFacts facts;
    if (m_session)
        facts = CaptureFacts::of(*m_session);
    // A stop pressed here counts as stopping before the session publishes it, so stopEnabled turns
    // false at once.
    facts.stopping = facts.stopping || m_stopRunning;
    m_content = CaptureStatusContent::of(facts);
    Q_EMIT changed();
}

QString CaptureStatusPresenter::layout() const {
    switch (m_content.layout) {
    case CaptureStatusContent::Layout::preparing:
        return QStringLiteral("preparing");
    case CaptureStatusContent::Layout::finished:
        return QStringLiteral("finished");
    case CaptureStatusContent::Layout::live:
        break;
    }
    return QStringLiteral("live");
}

QString CaptureStatusPresenter::silenceText() {
    return SilenceMeter::warning();
}

QVariant CaptureStatusPresenter::noticeDetails() const {
    return ErrorNoticePresenter::variant(m_content.noticeDetails);
}

void CaptureStatusPresenter::stop() {
    if (!m_session || !m_content.stopEnabled)
        return;
    // Updating before the task starts disables the button before the first await.
    m_stopRunning = true;
    update();
    runStop(this, &m_model, m_place == Place::takeNotesWindow);
}

QCoro::Task<void> CaptureStatusPresenter::runStop(QPointer<CaptureStatusPresenter> self,
                                                  AppModel* model, bool openBrowser) {
    // The presenter can be destroyed while the stop is awaited; the QPointer then reads null and
    // the task ends without touching it.
    co_await model->stop(openBrowser);
    if (!self)
        co_return;
    self->m_stopRunning = false;
    self->update();
}

void CaptureStatusPresenter::signIn() {
    if (m_dismissPopover)
        m_dismissPopover();
    m_model.prepareSignInForCall();
    m_openWindow(QStringLiteral("login"));
}

void CaptureStatusPresenter::openNotes() {
    if (m_dismissPopover)
        m_dismissPopover();
    m_model.openNotes();
}

void CaptureStatusPresenter::back() {
    if (!m_content.backShown || !m_content.backEnabled)
        return;
    // The call is let go first, then the open calls are fetched again so it is listed among them.
    m_model.dismissCapture();
    m_model.refreshOpenCalls();
}

void CaptureStatusPresenter::takeNotesOnAnotherCall() {
    if (m_dismissPopover)
        m_dismissPopover();
    m_model.dismissCapture();
    m_openWindow(QStringLiteral("call"));
}

} // namespace penlow
