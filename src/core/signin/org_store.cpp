/*
 * Keeps the current organisation host in the settings and builds the list of organisations to
 * offer. restoreCurrent picks the starting organisation once, at construction. select replaces it
 * and stores its meet address as well. known merges the session hosts with one extra host, removes
 * duplicates and sorts them, and never changes the current organisation.
 */
#include "signin/org_store.h"

#include "base/error.h"
#include "platform/defaults.h"
#include "signin/session_keychain.h"

#include <algorithm>
#include <set>

namespace penlow {

namespace {

const QString currentOrgHostKey = QStringLiteral("currentOrgHost");
const QString meetBaseURLKey = QStringLiteral("meetBaseURL");

// Strict parsing; an unparsable address, or one with no host such as a bare path, yields none.
std::optional<QString> hostOf(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url.host();
}

Org restoreCurrent(Defaults& defaults, const QString& baseURL) {
    // A stored meet address wins over the given baseURL, but either is consulted only when no host
    // was stored.
    const QString base = defaults.string(meetBaseURLKey).value_or(baseURL);
    QString candidate = QString::fromLatin1(defaultOrgHost);
    if (auto stored = defaults.string(currentOrgHostKey))
        candidate = *stored;
    else if (auto host = hostOf(base))
        candidate = *host;
    // A stored or derived host that breaks the host rules falls back to the default host, so bad
    // settings cannot make construction throw.
    try {
        return Org::fromHost(candidate);
    } catch (const PenlowError&) {
        return Org::fromHost(QString::fromLatin1(defaultOrgHost));
    }
}

} // namespace

OrgStore::OrgStore(Defaults& defaults, const QString& baseURL, SessionHosts sessionHosts)
    : m_defaults(defaults)
    , m_sessionHosts(std::move(sessionHosts))
    , m_current(restoreCurrent(defaults, baseURL)) {
    // Written back at once, so the key holds the built host even when it came from the meet
    // address or the default.
    m_defaults.setString(currentOrgHostKey, m_current.host());
}

OrgStore::OrgStore(Defaults& defaults, const QString& baseURL, const SessionKeychain& keychain)
    : OrgStore(defaults, baseURL, [keychain]() { return keychain.hosts(); }) {
}

QCoro::Task<std::vector<Org>> OrgStore::known(std::optional<QString> baseURL) {
    // Taken before the await: a selection made meanwhile belongs to the next list.
    std::optional<QString> extra;
    // A baseURL with no usable host falls back to the current host, just as when no baseURL is
    // given.
    if (baseURL)
        extra = hostOf(*baseURL);
    if (!extra)
        extra = m_current.host();

    // A failure of the session hosts is not caught here and propagates out of known.
    QStringList hosts = co_await m_sessionHosts();
    hosts.push_back(*extra);

    // Duplicates are found on the built host, so "Acme.com" and "acme.com"
    // are one organisation.
    std::vector<Org> orgs;
    std::set<QString> seen;
    for (const QString& host : hosts) {
        try {
            Org org = Org::fromHost(host);
            // Deduplicates on the built host, keeping only the first occurrence of each.
            if (seen.insert(org.host()).second)
                orgs.push_back(std::move(org));
        } catch (const PenlowError&) {
        }
    }
    // Sorting after deduplication makes the result independent of the order in which the store
    // returns its hosts.
    std::sort(orgs.begin(), orgs.end(),
              [](const Org& a, const Org& b) { return a.host() < b.host(); });
    co_return orgs;
}

Org OrgStore::select(const QString& host, const OrgStep& apply) {
    // fromHost throws before any state is touched, so a bad host leaves the current organisation
    // and both settings unchanged.
    Org org = Org::fromHost(host);
    m_current = org;
    m_defaults.setString(currentOrgHostKey, org.host());
    m_defaults.setString(meetBaseURLKey, org.meetURL().toString(QUrl::FullyEncoded));
    // apply runs only after both settings are written; if it throws, the new selection stays
    // stored.
    if (apply)
        apply(org);
    return org;
}

void OrgStore::add(const QUrl& url, const OrgStep& signIn) {
    Org org = Org::fromURL(url);
    if (signIn)
        signIn(org);
}

} // namespace penlow
