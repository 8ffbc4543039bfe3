/*
 * Builds each call-view presenter for QML on the model reached through a view context, and returns
 * null when the context or its model is absent. Each presenter is parented to owner, so it is
 * deleted with it. Popover dismissal and window opening are handed to the presenters as functions
 * that hold only weak pointers.
 */
#include "app/calls/call_views.h"

#include "app/calls/call_window_presenter.h"
#include "app/calls/capture_status_presenter.h"
#include "app/calls/model_error_presenter.h"
#include "app/calls/sign_in_presenter.h"
#include "app/model/app_model.h"
#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "async/clock.h"

#include <QPointer>

namespace penlow {

namespace {

// No popover gives an empty function. With a popover, the QPointer makes a call after the popover
// is destroyed do nothing.
std::function<void()> dismissOf(PopoverController* popover) {
    if (!popover)
        return {};
    return [weak = QPointer<PopoverController>(popover)] {
        if (weak)
            weak->dismiss();
    };
}

// Opens a window as it is: unlike the popover's own "login", the sign-in
// window keeps the address the member last gave it.
std::function<void(const QString&)> openerOf(ViewContext* context) {
    // Does nothing once the context is gone or has no window list.
    return [weak = QPointer<ViewContext>(context)](const QString& id) {
        if (weak && weak->windows())
            weak->windows()->open(id);
    };
}

} // namespace

CallViews::CallViews(QObject* parent)
    : QObject(parent) {
}

CaptureStatusPresenter* CallViews::captureStatus(ViewContext* context, PopoverController* popover,
                                                 QObject* owner) {
    if (!context || !context->model())
        return nullptr;
    return new CaptureStatusPresenter(*context->model(),
                                      CaptureStatusPresenter::Place::popoverContent,
                                      dismissOf(popover), openerOf(context), owner);
}

ModelErrorPresenter* CallViews::modelError(ViewContext* context, PopoverController* popover,
                                           QObject* owner) {
    if (!context || !context->model())
        return nullptr;
    return new ModelErrorPresenter(*context->model(), context->workspace(), dismissOf(popover),
                                   owner);
}

CallWindowPresenter* CallViews::callForm(ViewContext* context, QObject* owner) {
    if (!context || !context->model())
        return nullptr;
    // Each form gets its own system clock, which it uses to time the member session's expiry.
    return new CallWindowPresenter(*context->model(), context->workspace(),
                                   std::make_shared<SystemClock>(), openerOf(context), owner);
}

SignInPresenter* CallViews::signIn(ViewContext* context, QObject* owner) {
    if (!context || !context->model())
        return nullptr;
    // The sign-in address is read once, when the presenter is made.
    return new SignInPresenter(*context->model(), context->workspace(), context->model()->authURL(),
                               owner);
}

} // namespace penlow
