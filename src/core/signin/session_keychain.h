#pragma once

#include "server/meet_api.h"
#include "signin/member_session.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

namespace penlow {

class Clock;
class SecretStore;

/// Member sessions in the secret store: one item per organisation host,
/// holding the session's stored JSON, under the service `service()`. A small
/// value: copies use the same store and clock, which must outlive them.
class SessionKeychain {
public:
    /// The secret-store service of every session item: the bundle identifier.
    static QString service();
    /// The name a keyring manager shows for the item of `orgHost`.
    static QString label(const QString& orgHost);

    SessionKeychain(SecretStore& store, Clock& clock);

    /// The stored session of `orgHost` while it is unexpired (an expired one
    /// stays stored and reads as none); none when there is no item. Throws
    /// PenlowError "Secret store refused the session (<code>) — ..." when the
    /// store refuses (also when it is locked or absent), DecodingError when the
    /// item holds no member session.
    QCoro::Task<std::optional<MemberSession>> load(QString orgHost) const;
    /// Creates or replaces the item of `orgHost`. Only "cses_" tokens are
    /// saved; anything else throws PenlowError and touches nothing.
    QCoro::Task<void> save(MemberSession session, QString orgHost) const;
    /// Removes the item of `orgHost`; a missing item is no failure.
    QCoro::Task<void> remove(QString orgHost) const;
    /// The host of every stored session, expired ones included, in the
    /// store's order. Throws PenlowError "Secret store refused the organisation
    /// list (<code>)." when the store refuses.
    QCoro::Task<QStringList> hosts() const;

    /// The token source of every request to `orgHost`: on each call it loads
    /// that host's session and yields its token, or an empty text when there
    /// is none, it has expired, or the store fails (locked, absent, refused).
    /// A failure is dropped here, never turned into an unlock prompt; the
    /// request then fails as "not signed in". The token is never cached.
    MeetAPI::TokenProvider tokenProvider(QString orgHost) const;

private:
    SecretStore* m_store;
    Clock* m_clock;
};

} // namespace penlow
