/*
 * Derives the toolbar's organisation menu and account state from the model for QML, and carries
 * out its actions. The static account function decides labels and enabled states from plain flags;
 * currentAccount feeds it from the model, and every account getter recomputes through it.
 * setContext connects the model signals that can change these values to the single `changed`
 * signal. Selecting an organisation and signing out run as coroutine tasks that hold a guarded
 * model pointer.
 */
#include "app/shell/toolbar_presenter.h"

#include "app/shell/popover_controller.h"
#include "app/shell/view_context.h"
#include "async/task_handle.h"
#include "signin/org_store.h"

namespace penlow {
namespace {

// A menu reads '&' as the mark of a shortcut letter; a data text keeps it.
QString menuText(QString text) {
    // "R&D" becomes "R&&D", which a menu shows as R&D.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Forgets the current organisation's stored session, then reloads the
// organisations: the list loses an organisation whose only session went.
void signOutThenReloadOrgs(QPointer<AppModel> model) {
    TaskHandle<void>([model](CancellationToken) -> QCoro::Task<void> {
        if (model)
            co_await model->signOut();
        // Checked again after signOut, because the model can be destroyed while it is awaited; the
        // reload starts only after sign-out has finished.
        if (model)
            co_await model->refreshOrgs();
    });
}

} // namespace

ToolbarPresenter::Account ToolbarPresenter::account(const std::optional<QString>& email,
                                                    bool canChangeOrg, bool hasCapture,
                                                    bool stoppingOpenCall, bool signingIn) {
    // Signed out, only the sign-in help shows, and both organisation and sign-out are off.
    if (!email)
        return {false, QStringLiteral("Sign in…"), QString(), false, false};
    // Any one of these flags disables sign-out; the organisation entry follows canChangeOrg alone.
    const bool busy = hasCapture || stoppingOpenCall || signingIn;
    // Signing out in the middle of a sign-in or an open call's stop would
    // pull the session from under them: it waits like the organisation
    // switch does.
    return {true, email->isEmpty() ? QStringLiteral("Account") : *email,
            email->isEmpty() ? QStringLiteral("member") : *email, !busy, canChangeOrg};
}

ToolbarPresenter::ToolbarPresenter(QObject* parent)
    : QObject(parent) {
}

void ToolbarPresenter::setContext(ViewContext* context) {
    // Setting the same context again does nothing; otherwise the old connections go before new
    // ones are made.
    if (context == m_context)
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_context = context;
    if (context) {
        AppModel* model = context->model();
        const auto notify = [this] {
            Q_EMIT changed();
        };
        for (auto signal :
             {&AppModel::baseURLChanged, &AppModel::knownOrgsChanged, &AppModel::memberChanged,
              &AppModel::captureChanged, &AppModel::stoppingOpenCallChanged,
              &AppModel::signingInChanged, &AppModel::canChangeOrgChanged})
            m_connections.push_back(connect(model, signal, this, notify));
        m_connections.push_back(
            connect(model->updates(), &UpdateController::canCheckForUpdatesChanged, this, notify));
    }
    Q_EMIT contextChanged();
    // Also runs when the context becomes null, so the view falls back to empty values.
    Q_EMIT changed();
}

ToolbarPresenter::Account ToolbarPresenter::currentAccount() const {
    if (!m_context)
        return account(std::nullopt, false, false, false, false);
    const AppModel& model = *m_context->model();
    std::optional<QString> email;
    if (model.member())
        email = model.member()->email;
    return account(email, model.canChangeOrg(), model.capture() != nullptr,
                   model.stoppingOpenCall().has_value(), model.signingIn());
}

std::vector<OrgMenuItem> ToolbarPresenter::items() const {
    if (!m_context)
        return {};
    return OrgMenuItem::items(m_context->model()->knownOrgs(), m_context->currentOrg());
}

QString ToolbarPresenter::orgName() const {
    return m_context ? m_context->currentOrg().name() : QString();
}

QString ToolbarPresenter::orgHost() const {
    return m_context ? m_context->currentOrg().host() : QString();
}

QVariantList ToolbarPresenter::orgItems() const {
    QVariantList list;
    const std::vector<OrgMenuItem> entries = items();
    // Indexes are positions in `items`, not in the returned list, so the separator (index -1) does
    // not shift them: two organisations and then Add give indexes 0, 1, -1, 2.
    for (int i = 0; i < int(entries.size()); ++i) {
        const OrgMenuItem& item = entries[i];
        if (item.action.kind == OrgMenuItem::Action::Kind::add)
            list.append(QVariantMap{{QStringLiteral("title"), QString()},
                                    {QStringLiteral("checked"), false},
                                    {QStringLiteral("separator"), true},
                                    {QStringLiteral("index"), -1}});
        list.append(QVariantMap{{QStringLiteral("title"), menuText(item.title)},
                                {QStringLiteral("checked"), item.checked},
                                {QStringLiteral("separator"), false},
                                {QStringLiteral("index"), i}});
    }
    return list;
}

bool ToolbarPresenter::orgEntriesEnabled() const {
    return m_context && m_context->model()->canChangeOrg();
}

bool ToolbarPresenter::canCheckForUpdates() const {
    return m_context && m_context->model()->updates()->canCheckForUpdates();
}

QString ToolbarPresenter::updatesHelp() const {
    return m_context ? m_context->model()->updates()->updatesHelp() : QString();
}

void ToolbarPresenter::chooseOrg(int index) {
    // The list is rebuilt and the index checked against it, so an index from an outdated menu that
    // now falls outside does nothing; the menu's enabled rule applies as well.
    const std::vector<OrgMenuItem> entries = items();
    if (index < 0 || index >= int(entries.size()) || !orgEntriesEnabled())
        return;
    const OrgMenuItem::Action action = entries[index].action;
    switch (action.kind) {
    case OrgMenuItem::Action::Kind::select: {
        QPointer<AppModel> model = m_context->model();
        // The host is copied into the task, so it survives after this call returns.
        TaskHandle<void>([model, host = action.host](CancellationToken) -> QCoro::Task<void> {
            if (model)
                co_await model->selectOrg(host);
        });
        break;
    }
    case OrgMenuItem::Action::Kind::add:
        m_context->openWorkspace(QStringLiteral("add-organisation"), m_popover);
        break;
    case OrgMenuItem::Action::Kind::signOut:
        // Also when no member shows: a stored session that has expired is
        // still kept, and still lists its organisation, until this removes it.
        signOutThenReloadOrgs(m_context->model());
        break;
    }
}

void ToolbarPresenter::signOut() {
    // Uses the same signOutEnabled rule as the menu, so a press during a capture, a stop or a
    // sign-in does nothing.
    if (!m_context || !currentAccount().signOutEnabled)
        return;
    signOutThenReloadOrgs(m_context->model());
}

void ToolbarPresenter::refreshEverything() {
    if (m_context)
        m_context->refreshEverything();
}

void ToolbarPresenter::pressAccount() {
    // Signed in, the view opens the menu on the signal; otherwise the login workspace opens
    // directly.
    if (signedIn())
        Q_EMIT accountMenuRequested();
    else
        openAccount();
}

void ToolbarPresenter::openAccount() {
    if (m_context)
        m_context->openWorkspace(QStringLiteral("login"), m_popover);
}

void ToolbarPresenter::quit() {
    // The popover closes before the quit request reaches the context.
    if (m_popover)
        m_popover->dismiss();
    if (m_context)
        m_context->requestQuit();
}

void ToolbarPresenter::checkForUpdates() {
    if (m_popover)
        m_popover->dismiss();
    if (m_context && m_context->model()->updates()->canCheckForUpdates())
        m_context->model()->updates()->checkForUpdates();
}

} // namespace penlow
