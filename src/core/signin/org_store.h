#pragma once

#include "server/org.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace penlow {

class Defaults;
class SessionKeychain;

/// The current organisation, kept in the settings across runs, and the list of
/// organisations the member can switch to. Lives on the main thread.
class OrgStore {
public:
    /// The hosts that hold a member session; may throw.
    using SessionHosts = std::function<QCoro::Task<QStringList>()>;
    using OrgStep = std::function<void(const Org&)>;

    /// Restores the current organisation from "currentOrgHost", else from the
    /// host of "meetBaseURL" or of `baseURL`, else the default organisation,
    /// and writes it back under "currentOrgHost". Never fails.
    OrgStore(Defaults& defaults, const QString& baseURL, SessionHosts sessionHosts);
    /// As above, with the hosts of the sessions in `keychain`.
    OrgStore(Defaults& defaults, const QString& baseURL, const SessionKeychain& keychain);

    const Org& current() const { return m_current; }

    /// The organisations to offer, sorted by host: every host with a session
    /// plus the host of `baseURL` (or the current one when it has none), each
    /// once. Hosts that break the host rules are left out. Rethrows the
    /// failure of the session hosts.
    QCoro::Task<std::vector<Org>> known(std::optional<QString> baseURL);
    /// Makes the organisation of `host` current, stores it and its meet
    /// address, hands it to `apply` and returns it. Throws the host-rule error
    /// and then changes nothing.
    Org select(const QString& host, const OrgStep& apply = {});
    /// Builds an organisation from `url` and hands it to `signIn`; changes
    /// nothing else. Throws the error of Org::fromURL.
    void add(const QUrl& url, const OrgStep& signIn);

private:
    Defaults& m_defaults;
    SessionHosts m_sessionHosts;
    Org m_current;
};

} // namespace penlow
