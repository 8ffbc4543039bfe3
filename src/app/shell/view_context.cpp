/*
 * Carries out the view actions: opening windows through the registry, passing on quit requests and
 * starting model refreshes. Each refresh runs as a detached coroutine that holds a QPointer to its
 * model and skips the work if the model is gone before it starts, so callers return at once.
 */
#include "app/shell/view_context.h"

#include "app/shell/popover_controller.h"
#include "async/task_handle.h"
#include "infra/infra_model.h"
#include "signin/org_store.h"

#include <QGuiApplication>
#include <QPointer>

namespace penlow {
namespace {

// Starts `work` as a task of its own that nobody waits for.
void detach(std::function<QCoro::Task<void>()> work) {
    // The handle is a temporary and the cancellation token goes unused, so nothing here waits for
    // or cancels the work.
    TaskHandle<void>([work = std::move(work)](CancellationToken) { return work(); });
}

} // namespace

Org ViewContext::currentOrg() const {
    try {
        // Any std::exception from Org::fromHost is taken to mean the model's host names no
        // organisation, so the store's current one is used.
        return Org::fromHost(m_model->org());
    } catch (const std::exception&) {
        return m_model->orgStore().current();
    }
}

void ViewContext::openWorkspace(const QString& id, PopoverController* popover) {
    if (popover)
        popover->dismiss();
    QString window = id;
    // "add-organisation" opens the "login" window with an empty address, while "login" preloads
    // the base URL; any other identifier opens unchanged.
    if (id == QLatin1String("add-organisation")) {
        m_model->setLoginURL(QString());
        window = QStringLiteral("login");
    } else if (id == QLatin1String("login")) {
        m_model->setLoginURL(m_model->baseURL());
    }
    if (m_windows)
        m_windows->open(window);
}

void ViewContext::requestQuit() {
    Q_EMIT quitRequested();
}

void ViewContext::refreshOpenCalls() {
    detach([model = QPointer<AppModel>(m_model)]() -> QCoro::Task<void> {
        if (model)
            co_await model->refreshOpenCalls();
    });
}

void ViewContext::refreshOrgs() {
    detach([model = QPointer<AppModel>(m_model)]() -> QCoro::Task<void> {
        if (model)
            co_await model->refreshOrgs();
    });
}

void ViewContext::refreshSubscriptions(bool fresh) {
    if (m_subscriptions)
        m_subscriptions->startRefresh(fresh);
}

void ViewContext::refreshInfra(bool force) {
    // A null infrastructure object, or one that is not an InfraModel, means nothing is refreshed.
    auto* infra = qobject_cast<InfraModel*>(m_model->infra());
    if (!infra)
        return;
    detach([infra = QPointer<InfraModel>(infra), force]() -> QCoro::Task<void> {
        if (infra)
            co_await infra->refresh(force);
    });
}

void ViewContext::refreshOnShow() {
    refreshOpenCalls();
    refreshOrgs();
    refreshSubscriptions(false);
    refreshInfra(false);
}

void ViewContext::refreshOnKeyWindow() {
    refreshOpenCalls();
    refreshSubscriptions(false);
    refreshInfra(false);
}

void ViewContext::refreshEverything() {
    refreshOpenCalls();
    refreshSubscriptions(true);
    refreshInfra(true);
    // Organisations start last here but first in refreshOnShow. Each refresh is detached, so the
    // order only changes when each begins.
    refreshOrgs();
}

} // namespace penlow
