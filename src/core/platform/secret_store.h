#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QThreadPool;

namespace penlow {

/// A secret-store operation that did not happen. `code()` is the platform's
/// error code (a GError code on Linux).
class SecretStoreError : public Error {
public:
    enum class Kind {
        /// The item or its keyring is locked; unlocking would need the member.
        locked,
        /// No secret service answers (no session bus, no service, no keyring).
        unavailable,
        /// Any other refusal.
        failed,
    };
    SecretStoreError(Kind kind, long long code, QString description);
    Kind kind() const { return m_kind; }
    long long code() const override { return m_code; }
    QString typeName() const override { return QStringLiteral("penlow.SecretStoreError"); }

private:
    Kind m_kind;
    long long m_code;
};

/// The desktop's store of secrets: one item per (service, account) holding
/// bytes. Operations never ask the member anything (no unlock prompt): a
/// locked keyring is a SecretStoreError of kind `locked`. Every operation may
/// throw SecretStoreError.
class SecretStore {
public:
    virtual ~SecretStore();
    /// The secret of the item, or none when there is no such item.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    /// Replaces the secret of the item, or creates it in the default keyring
    /// with `label` (the name a keyring manager shows). On failure the earlier
    /// item, if any, is unchanged.
    virtual QCoro::Task<void> write(QString service, QString account, QString label,
                                    QByteArray secret) = 0;
    /// Removes the item; a missing item is no failure.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;
    /// The account of every item of `service`, in the store's order.
    virtual QCoro::Task<QStringList> accounts(QString service) = 0;
};

/// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
/// Items use the schema named after the bundle identifier with the string
/// attributes "service" and "account", matched on the attributes alone, so
/// `secret-tool lookup service <service> account <account>` finds them. The
/// blocking library calls run one at a time on a worker thread of their own;
/// the coroutines resume on the caller's thread.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore();
    ~LibsecretStore() override;

    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QString label,
                            QByteArray secret) override;
    QCoro::Task<void> remove(QString service, QString account) override;
    QCoro::Task<QStringList> accounts(QString service) override;

private:
    std::unique_ptr<QThreadPool> m_worker;
};

} // namespace penlow
