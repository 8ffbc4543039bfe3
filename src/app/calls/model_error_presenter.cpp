/*
 * Presents the model's error line, its details and the sound-settings button. It re-emits changed
 * on the model's error signals and, through followCapture, on the current session's state and
 * error signals, since lineShown depends on them. lineShown derives the session's live panel
 * content and hides the line when that panel's notice already carries the same text.
 */
#include "app/calls/model_error_presenter.h"

#include "app/calls/capture_status_content.h"
#include "app/calls/error_notice_presenter.h"
#include "app/model/app_model.h"
#include "platform/workspace.h"

namespace penlow {

ModelErrorPresenter::ModelErrorPresenter(AppModel& model, const Workspace& workspace,
                                         std::function<void()> dismissPopover, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_workspace(workspace)
    , m_dismissPopover(std::move(dismissPopover))
    , m_canOpenSettings(workspace.canOpenSoundSettings()) {
    // Any of these may change shown, line, details or the settings button, so each just re-emits
    // changed.
    for (auto signal : {&AppModel::errorChanged, &AppModel::errorDetailsChanged,
                        &AppModel::permissionErrorChanged})
        connect(&m_model, signal, this, &ModelErrorPresenter::changed);
    connect(&m_model, &AppModel::captureChanged, this, &ModelErrorPresenter::followCapture);
    followCapture();
}

void ModelErrorPresenter::followCapture() {
    for (const auto& connection : m_sessionConnections)
        disconnect(connection);
    m_sessionConnections.clear();
    m_session = m_model.captureObject();
    // Only state and error are followed: they decide the layout and the notice line that lineShown
    // compares against.
    if (m_session)
        for (auto signal : {&CaptureSession::stateChanged, &CaptureSession::errorChanged})
            m_sessionConnections.push_back(
                connect(m_session, signal, this, &ModelErrorPresenter::changed));
    Q_EMIT changed();
}

bool ModelErrorPresenter::shown() const {
    return lineShown() || settingsButtonShown();
}

QString ModelErrorPresenter::line() const {
    return m_model.error().value_or(QString());
}

bool ModelErrorPresenter::lineShown() const {
    if (!m_model.error())
        return false;
    if (!m_session)
        return true;
    // Example: a failed session with error "X" and a model error "X" gives a live layout,
    // errorNotice true and noticeLine "X", so the line is hidden; a model error "Y" would still
    // show.
    const CaptureStatusContent call = CaptureStatusContent::of(CaptureFacts::of(*m_session));
    const bool callNotice = call.layout == CaptureStatusContent::Layout::live &&
                            (call.errorNotice || call.signInNotice);
    return !(callNotice && call.noticeLine == line());
}

QVariant ModelErrorPresenter::details() const {
    // Details read null without a line, even when the model still holds some.
    return m_model.error() ? ErrorNoticePresenter::variant(m_model.errorDetails()) : QVariant();
}

bool ModelErrorPresenter::settingsButtonShown() const {
    return m_model.error() && m_model.permissionError().has_value() && m_canOpenSettings;
}

QString ModelErrorPresenter::settingsButtonTitle() const {
    return m_model.permissionError() ? m_model.permissionError()->settingsButtonTitle() : QString();
}

void ModelErrorPresenter::openSettings() const {
    // The same test as the button's visibility, so a call while the button is hidden does nothing.
    if (!settingsButtonShown())
        return;
    if (m_dismissPopover)
        m_dismissPopover();
    m_workspace.openSoundSettings();
}

} // namespace penlow
