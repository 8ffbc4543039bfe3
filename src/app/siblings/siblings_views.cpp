/*
 * Builds the AppsView for a ViewContext on the first request and returns that same child
 * afterwards. The view is parented to the context and given C++ ownership, so the QML engine does
 * not delete it. Its callbacks hold the model only through a QPointer and check it before use.
 */
#include "app/siblings/siblings_views.h"

#include "app/model/app_model.h"
#include "app/shell/view_context.h"
#include "app/siblings/apps_view.h"
#include "server/http_client.h"
#include "siblings/app_launcher.h"
#include "siblings/app_registry.h"
#include "siblings/zip_app_installer.h"

#include <QPointer>
#include <QQmlEngine>

namespace penlow {

SiblingsViews::SiblingsViews(QObject* parent)
    : QObject(parent) {
}

AppsView* SiblingsViews::section(ViewContext* context) {
    if (!context || !context->model())
        return nullptr;
    // Searches direct children only, by type; the first AppsView found is returned.
    if (auto* kept = context->findChild<AppsView*>(QString(), Qt::FindDirectChildrenOnly))
        return kept;

    const QPointer<AppModel> model(context->model());
    // The workspace outlives the context, and so the section and its tasks.
    const std::shared_ptr<const Workspace> workspace(std::shared_ptr<void>(),
                                                     &context->workspace());
    // Downloads carry no session of the member's: a connection of their own.
    const auto installer = std::make_shared<const ZipAppInstaller>(
        std::make_shared<HTTPSession>(), ZipAppInstaller::Places::standard());
    auto* view = new AppsView(
        context->currentOrg(),
        [model](std::exception_ptr error) {
            if (model)
                model->present(error);
        },
        [model](const CorvaneApp& app) {
            // Only the "meet" app, and only while the model is alive and a member is signed in,
            // opens the lobby. Any other case returns false, and the section launches the app
            // itself.
            if (!model || app.id != QLatin1String("meet") || !model->member())
                return false;
            model->openLobby();
            return true;
        },
        AppLauncher::standard(workspace, installer), AppRegistry::apps(), context);
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
    const QPointer<ViewContext> weakContext(context);
    // When the model's base URL changes, the organisation is read again from the context if it
    // still exists, so later launches use it.
    QObject::connect(model, &AppModel::baseURLChanged, view, [view, weakContext] {
        if (weakContext)
            view->setOrg(weakContext->currentOrg());
    });
    return view;
}

} // namespace penlow
