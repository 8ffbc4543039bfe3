/*
 * Holds the tool client and runs at most one account switch at a time, exposing the target name as
 * a property while the switch runs. use sets the name, then awaits a local copy of the client so
 * that setClient cannot release it mid-call, and clears the name afterwards.
 */
#include "subscriptions/accounts_model.h"

#include "base/error.h"
#include "helpers/claude_accounts_client.h"

#include <QPointer>

#include <exception>

namespace penlow {

AccountsModel::AccountsModel(std::shared_ptr<ClaudeAccountsClient> client, QObject* parent)
    : QObject(parent)
    , m_client(std::move(client)) {
}

AccountsModel::~AccountsModel() = default;

void AccountsModel::setClient(std::shared_ptr<ClaudeAccountsClient> client) {
    // Signals only when the presence of a client changes; swapping one client for another emits
    // nothing.
    const bool had = hasClient();
    m_client = std::move(client);
    if (had != hasClient())
        Q_EMIT hasClientChanged();
}

QCoro::Task<void> AccountsModel::use(QString name) {
    // A call during a running switch returns silently; calls are not queued.
    if (!m_client || m_switchingName)
        co_return;
    // Detects the model being deleted while the switch is suspended.
    const QPointer<AccountsModel> self(this);
    const std::shared_ptr<ClaudeAccountsClient> client = m_client;
    setSwitchingName(name);
    std::exception_ptr error;
    try {
        co_await client->use(name);
    } catch (...) {
        error = std::current_exception();
    }
    // After deletion, no member may be touched. The tool's own error, if any, is dropped in favour
    // of CancellationError.
    if (!self)
        throw CancellationError();
    // Cleared before the rethrow, so a failed switch also ends the switching state.
    setSwitchingName(std::nullopt);
    if (error)
        std::rethrow_exception(error);
}

void AccountsModel::setSwitchingName(std::optional<QString> name) {
    // Skips the signal when nothing changes, for example when clearing an already empty name.
    if (m_switchingName == name)
        return;
    m_switchingName = std::move(name);
    Q_EMIT switchingNameChanged();
}

} // namespace penlow
