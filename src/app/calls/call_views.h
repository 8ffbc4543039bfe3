#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class CallWindowPresenter;
class CaptureStatusPresenter;
class ModelErrorPresenter;
class PopoverController;
class SignInPresenter;
class ViewContext;

/// Makes the presenters of the call views on the application's model, for
/// the QML that shows them. Each is owned by `owner`; `popover` is none
/// outside the popover.
class CallViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("app/calls/call_window_presenter.h")
    Q_MOC_INCLUDE("app/calls/capture_status_presenter.h")
    Q_MOC_INCLUDE("app/calls/model_error_presenter.h")
    Q_MOC_INCLUDE("app/shell/popover_controller.h")
    Q_MOC_INCLUDE("app/calls/sign_in_presenter.h")
    Q_MOC_INCLUDE("app/shell/view_context.h")

public:
    explicit CallViews(QObject* parent = nullptr);

    /// The live panel of the model's call.
    Q_INVOKABLE penlow::CaptureStatusPresenter*
    captureStatus(penlow::ViewContext* context, penlow::PopoverController* popover, QObject* owner);
    /// The model's current error.
    Q_INVOKABLE penlow::ModelErrorPresenter*
    modelError(penlow::ViewContext* context, penlow::PopoverController* popover, QObject* owner);
    /// The take-notes window's form, with its own error view and panel.
    Q_INVOKABLE penlow::CallWindowPresenter* callForm(penlow::ViewContext* context, QObject* owner);
    /// The sign-in window, with its own error view.
    Q_INVOKABLE penlow::SignInPresenter* signIn(penlow::ViewContext* context, QObject* owner);
};

} // namespace penlow
