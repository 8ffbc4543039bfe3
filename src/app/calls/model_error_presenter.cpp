#include "app/calls/model_error_presenter.h"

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
    for (auto signal : {&AppModel::errorChanged, &AppModel::errorDetailsChanged,
                        &AppModel::permissionErrorChanged})
        connect(&m_model, signal, this, &ModelErrorPresenter::changed);
}

bool ModelErrorPresenter::shown() const {
    return m_model.error().has_value();
}

QString ModelErrorPresenter::line() const {
    return m_model.error().value_or(QString());
}

QVariant ModelErrorPresenter::details() const {
    return shown() ? ErrorNoticePresenter::variant(m_model.errorDetails()) : QVariant();
}

bool ModelErrorPresenter::settingsButtonShown() const {
    return shown() && m_model.permissionError().has_value() && m_canOpenSettings;
}

QString ModelErrorPresenter::settingsButtonTitle() const {
    return m_model.permissionError() ? m_model.permissionError()->settingsButtonTitle() : QString();
}

void ModelErrorPresenter::openSettings() const {
    if (!settingsButtonShown())
        return;
    if (m_dismissPopover)
        m_dismissPopover();
    m_workspace.openSoundSettings();
}

} // namespace penlow
