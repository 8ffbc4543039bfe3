/*
 * Builds the presenters for the infrastructure popover section and the conductor setup window from
 * a ViewContext's models, and returns null when the infrastructure model is missing. The callbacks
 * handed to the presenters reach the context, popover and app model through QPointer, so they do
 * nothing once those objects are destroyed. Each presenter is parented to the caller's `owner`.
 * Signal connections keep its organisation data current: base URL changes re-point the section,
 * and known-org changes reach the window. The setup model is shared between the window and its
 * running setup, and the context's `ending` signal ends any run still held.
 */
#include "app/infra/infra_views.h"

#include "app/infra/conductor_setup_window_presenter.h"
#include "app/infra/infra_view_presenter.h"
#include "app/model/app_model.h"
#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "async/clock.h"
#include "helpers/helper_installer.h"
#include "infra/conductor_setup_model.h"
#include "infra/infra_model.h"

#include <QPointer>

namespace penlow {

namespace {

// Times the setup runs; lives as long as the process, like the runners.
Clock& runClock() {
    // A function-local static, built on first call. C++ makes its initialisation happen once even
    // across threads, and it is destroyed only at process exit.
    static SystemClock clock;
    return clock;
}

InfraModel* infraOf(ViewContext* context) {
    // Null when there is no context, no app model, or an infra object that is not an InfraModel,
    // because qobject_cast yields null on a type mismatch.
    return context && context->model() ? qobject_cast<InfraModel*>(context->model()->infra())
                                       : nullptr;
}

} // namespace

InfraViews::InfraViews(QObject* parent)
    : QObject(parent) {
}

InfraViewPresenter* InfraViews::section(ViewContext* context, PopoverController* popover,
                                        QObject* owner) {
    InfraModel* infra = infraOf(context);
    if (!infra || !context->helpers())
        return nullptr;
    // Weak pointers let the stored callbacks detect that the context or popover was destroyed
    // before the member clicks.
    const QPointer<ViewContext> weakContext(context);
    const QPointer<PopoverController> weakPopover(popover);
    auto* section = new InfraViewPresenter(
        *infra, context->currentOrg(), *context->helpers(), context->workspace(),
        [weakContext, weakPopover] {
            // The popover may be null outside the popover, and it is passed on as such.
            if (weakContext)
                weakContext->openWorkspace(QStringLiteral("conductor-setup"), weakPopover);
        },
        [weakPopover] {
            if (weakPopover)
                weakPopover->dismiss();
        },
        HelperInstaller::homeDirectory(), owner);
    // With `section` as the connection's context object, Qt drops the connection when the section
    // is destroyed, so the raw `section` capture is never used after deletion.
    connect(context->model(), &AppModel::baseURLChanged, section, [section, weakContext] {
        if (weakContext)
            section->setOrg(weakContext->currentOrg());
    });
    return section;
}

ConductorSetupWindowPresenter* InfraViews::setupWindow(ViewContext* context, QObject* owner) {
    InfraModel* infra = infraOf(context);
    if (!infra)
        return nullptr;
    // Captured weakly: once the model is gone, the org list is empty and the refresh does nothing.
    const QPointer<AppModel> model(context->model());
    const QPointer<ViewContext> weakContext(context);
    ConductorSetupOrganisations organisations{
        [model] { return model ? model->knownOrgs() : std::vector<Org>{}; },
        [model] {
            if (model)
                model->refreshOrgs(); // runs on by itself; never fails
        },
        [weakContext] {
            // Without a context, falls back to the build's default organisation host.
            return weakContext ? weakContext->currentOrg()
                               : Org::fromHost(QLatin1String(defaultOrgHost));
        }};
    // Looked for at each run: the window may open before the helpers are
    // installed, and stays open.
    auto setup = std::make_shared<ConductorSetupModel>([] { return InfraCLI::locate(runClock()); },
                                                       ConductorSetupModel::defaultTempRoot());
    // Held by its running setup as well as by the window, and ended with the
    // application whichever goes first.
    connect(context, &ViewContext::ending, context,
            [weakSetup = std::weak_ptr<ConductorSetupModel>(setup)] {
                // A weak_ptr, so this connection does not keep the setup model alive. It ends the
                // run only if the window or its run still holds the model.
                if (const auto running = weakSetup.lock())
                    running->endRun();
            });
    // The window takes over the setup model's shared ownership.
    auto* window = new ConductorSetupWindowPresenter(std::move(organisations), *infra,
                                                     std::move(setup), context->workspace(), owner);
    // The window is the receiver, so the connection ends with the window.
    connect(context->model(), &AppModel::knownOrgsChanged, window,
            &ConductorSetupWindowPresenter::organisationsUpdated);
    return window;
}

} // namespace penlow
