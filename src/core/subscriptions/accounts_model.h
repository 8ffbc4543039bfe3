#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace penlow {

class ClaudeAccountsClient;

/// Switches the live Claude account through the claude-accounts tool. Lives
/// on the main thread; owned by the subscriptions model, which gives it a new
/// client whenever the tool is found at a new place.
class AccountsModel : public QObject {
    Q_OBJECT
    /// The account being switched to; empty while no switch runs.
    Q_PROPERTY(QString switchingName READ switchingNameText NOTIFY switchingNameChanged)
    /// A claude-accounts tool was found.
    Q_PROPERTY(bool hasClient READ hasClient NOTIFY hasClientChanged)

public:
    explicit AccountsModel(std::shared_ptr<ClaudeAccountsClient> client, QObject* parent = nullptr);
    ~AccountsModel() override;

    /// Shared, so that a call in flight keeps the client it started on.
    const std::shared_ptr<ClaudeAccountsClient>& client() const { return m_client; }
    void setClient(std::shared_ptr<ClaudeAccountsClient> client);
    bool hasClient() const { return m_client != nullptr; }

    const std::optional<QString>& switchingName() const { return m_switchingName; }
    QString switchingNameText() const { return m_switchingName.value_or(QString()); }

    /// Makes `name` the live account. Returns at once, without an error, when
    /// there is no client or a switch runs. Throws the tool's error; the
    /// switching name is cleared either way. The model must outlive the call.
    QCoro::Task<void> use(QString name);

Q_SIGNALS:
    void switchingNameChanged();
    void hasClientChanged();

private:
    void setSwitchingName(std::optional<QString> name);

    std::shared_ptr<ClaudeAccountsClient> m_client;
    std::optional<QString> m_switchingName;
};

} // namespace penlow
