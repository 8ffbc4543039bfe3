/*
 * Stores one member session per organisation host, as serialized JSON in the secret store, under a
 * fixed service name. It reads a session back only while it is unexpired. Every store failure is
 * rethrown as a PenlowError that starts with the refusal marker and carries the store's code.
 * tokenProvider wraps load into a per-request token source that swallows every failure.
 */
#include "signin/session_keychain.h"

#include "async/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/secret_store.h"
#include "server/error_presentation.h"

namespace penlow {

namespace {

// Builds the refusal message shared by load, save and remove, with the store's numeric code in
// parentheses and a hint about unlocking the keyring.
PenlowError sessionRefusal(const SecretStoreError& error) {
    return PenlowError(QLatin1String(secretStoreRefusedMarker) + QStringLiteral(" the session (") +
                       QString::number(error.code()) +
                       QStringLiteral(") — unlock your login keyring and allow Corvane Penlow "
                                      "access, then sign in again."));
}

} // namespace

QString SessionKeychain::service() {
    return QString::fromLatin1(bundleIdentifier);
}

QString SessionKeychain::label(const QString& orgHost) {
    return QStringLiteral("Corvane Penlow session for ") + orgHost;
}

SessionKeychain::SessionKeychain(SecretStore& store, Clock& clock)
    : m_store(&store)
    , m_clock(&clock) {
}

QCoro::Task<std::optional<MemberSession>> SessionKeychain::load(QString orgHost) const {
    // The pointers are copied into locals before the first await, so after resuming the coroutine
    // needs only the store and clock to be alive, not this keychain object.
    SecretStore* store = m_store;
    Clock* clock = m_clock;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await store->read(service(), orgHost);
    } catch (const SecretStoreError& error) {
        throw sessionRefusal(error);
    }
    // No item means no session; this is not an error.
    if (!bytes)
        co_return std::nullopt;
    // Parse and decode errors are not caught, so they surface as DecodingError rather than as a
    // store refusal.
    MemberSession session = MemberSession::decoded(JSON::parse(*bytes));
    // An expiry equal to the clock's current time already counts as expired. The item itself is
    // left in the store.
    if (session.expiresAt <= clock->now())
        co_return std::nullopt;
    co_return session;
}

QCoro::Task<void> SessionKeychain::save(MemberSession session, QString orgHost) const {
    // Checked before the store is touched, so a rejected session never replaces an existing item.
    if (!MemberSession::isMemberToken(session.token))
        throw PenlowError(QStringLiteral(
            "Only cses_ member sessions can be saved — sign in with the device code."));
    SecretStore* store = m_store;
    // Serialized before the await, so nothing of the session object is needed after suspension.
    const QByteArray bytes = session.encoded().serialized();
    try {
        co_await store->write(service(), orgHost, label(orgHost), bytes);
    } catch (const SecretStoreError& error) {
        throw sessionRefusal(error);
    }
}

QCoro::Task<void> SessionKeychain::remove(QString orgHost) const {
    SecretStore* store = m_store;
    try {
        co_await store->remove(service(), orgHost);
    } catch (const SecretStoreError& error) {
        throw sessionRefusal(error);
    }
}

QCoro::Task<QStringList> SessionKeychain::hosts() const {
    SecretStore* store = m_store;
    try {
        // Items are keyed by host as the account, so the accounts of the service are exactly the
        // hosts. Expired sessions are included because nothing is decoded here.
        co_return co_await store->accounts(service());
    } catch (const SecretStoreError& error) {
        // Uses the same marker but its own wording, without the unlock hint.
        throw PenlowError(QLatin1String(secretStoreRefusedMarker) +
                          QStringLiteral(" the organisation list (") +
                          QString::number(error.code()) + QStringLiteral(")."));
    }
}

MeetAPI::TokenProvider SessionKeychain::tokenProvider(QString orgHost) const {
    // The lambda captures a copy of the keychain, so the provider keeps working after the original
    // is gone, as long as the store and clock live.
    return [keychain = *this, orgHost]() -> QCoro::Task<QString> {
        std::optional<MemberSession> session;
        try {
            session = co_await keychain.load(orgHost);
        } catch (const std::exception&) {
            // The request that asked goes out without a token and fails as
            // "not signed in", which is logged there; a locked keyring must
            // not log once per request.
        }
        // An empty text is how "no token" reaches the request.
        co_return session ? session->token : QString();
    };
}

} // namespace penlow
