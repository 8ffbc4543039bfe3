#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace penlow {

class ConductorSetupWindowPresenter;
class InfraViewPresenter;
class PopoverController;
class ViewContext;

/// Makes the presenters of the infrastructure views on the application's
/// models, for the QML that shows them.
class InfraViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("app/infra/conductor_setup_window_presenter.h")
    Q_MOC_INCLUDE("app/infra/infra_view_presenter.h")
    Q_MOC_INCLUDE("app/shell/popover_controller.h")
    Q_MOC_INCLUDE("app/shell/view_context.h")

public:
    explicit InfraViews(QObject* parent = nullptr);

    /// The popover's infrastructure section, owned by `owner`, on the
    /// current organisation as it changes; "Set up…" opens the setup window
    /// and `popover` (none outside the popover) closes first. None when the
    /// application has no infrastructure or helpers model.
    Q_INVOKABLE penlow::InfraViewPresenter*
    section(penlow::ViewContext* context, penlow::PopoverController* popover, QObject* owner);
    /// The setup window's presenter, owned by `owner`, with a setup model of
    /// its own that looks for the onboarding helper at each run. None when
    /// the application has no infrastructure model.
    Q_INVOKABLE penlow::ConductorSetupWindowPresenter* setupWindow(penlow::ViewContext* context,
                                                                   QObject* owner);
};

} // namespace penlow
