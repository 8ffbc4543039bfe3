/*
 * Checks how organisation hosts and addresses are validated and normalised, and how OrgStore
 * picks, persists and lists organisations. Org is built either from a bare host or from an HTTPS
 * URL, and a rule breach surfaces as a PenlowError with a fixed message. Each OrgStore test opens
 * a Defaults file in a temporary directory and passes a base meet address plus a coroutine that
 * yields the hosts holding saved sessions. The store's current organisation and the keys it writes
 * are then read back through the same Defaults, sometimes after the store is rebuilt.
 */
#include "server/org.h"
#include "signin/org_store.h"

#include "base/error.h"
#include "platform/defaults.h"
#include "support/coroutine_runner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

// Returns the message of the PenlowError thrown by Org::fromHost, or an empty string when the host
// is accepted, so each input reduces to one comparable value; any other exception still
// propagates.
QString hostRuleError(const QString& text) {
    try {
        Org::fromHost(text);
        return {};
    } catch (const PenlowError& error) {
        return error.message();
    }
}

// Same shape as hostRuleError, but for Org::fromURL.
QString urlRuleError(const QString& text) {
    try {
        Org::fromURL(QUrl(text));
        return {};
    } catch (const PenlowError& error) {
        return error.message();
    }
}

TEST(Org, HostRulesRefuseEverythingButLowerCaseLabels) {
    const QString refused = QStringLiteral("Enter a valid organisation host.");
    // Nothing is trimmed or repaired: a surrounding space, a port, a path, a non-ASCII letter, an
    // empty or hyphen-edged label, a stray dot and all-digit hosts all get the one message.
    for (const char* text : {"", "acme com", "ac_me.com", "acme.com:443", "acme.com/x", "ä.com",
                             ".acme.com", "acme.com.", "acme..com", "-acme.com", "acme-.com",
                             "acme.-x", " acme.com", "123", "1.2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hostRuleError(QString::fromUtf8(text)), refused);
    }
}

TEST(Org, HostIsLoweredAndNamedAfterItsFirstLabel) {
    const Org org = Org::fromHost(QStringLiteral("Team-1.ACME.Example"));
    EXPECT_EQ(org.host(), QStringLiteral("team-1.acme.example"));
    EXPECT_EQ(org.id(), org.host());
    EXPECT_EQ(org.name(), QStringLiteral("team-1"));
    EXPECT_EQ(org.url().toString(), QStringLiteral("https://team-1.acme.example"));
    EXPECT_EQ(org.meetURL().toString(), QStringLiteral("https://team-1.acme.example/meet"));

    // A host with no dot is valid, and its name is the whole host.
    const Org single = Org::fromHost(QStringLiteral("intranet"));
    EXPECT_EQ(single.name(), QStringLiteral("intranet"));
    EXPECT_EQ(Org::fromHost(QStringLiteral("ACME.com")), Org::fromHost(QStringLiteral("acme.com")));
}

TEST(Org, UrlRulesWantAPlainHttpsAddress) {
    const QString refused = QStringLiteral("Enter an HTTPS organisation URL.");
    // Any explicit port is refused, even 443, as is user info, plain HTTP, a missing scheme and an
    // empty host.
    for (const char* text :
         {"http://acme.com", "https://user@acme.com", "https://:pw@acme.com",
          "https://acme.com:443", "https://acme.com:8443", "acme.com", "https:///x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(urlRuleError(QString::fromUtf8(text)), refused);
    }
    // Path, query and fragment are dropped; only the lowered host survives.
    EXPECT_EQ(Org::fromURL(QUrl(QStringLiteral("https://Acme.com/some/path?q=1#f"))).host(),
              QStringLiteral("acme.com"));
}

class OrgStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QStringList sessionHosts;
    QString path() const { return dir.path() + QStringLiteral("/Corvane/CorvanePenlow.json"); }

    // The lambda reads sessionHosts each time it is called, so a test can change the list after
    // the store is built.
    OrgStore::SessionHosts hostsProvider() {
        return [this]() -> QCoro::Task<QStringList> {
            co_return sessionHosts;
        };
    }
    static QStringList hostsOf(const std::vector<Org>& orgs) {
        QStringList hosts;
        for (const auto& org : orgs)
            hosts.push_back(org.host());
        return hosts;
    }
};

// With empty defaults the host comes from the base address and currentOrgHost is written, while
// meetBaseURL stays absent.
TEST_F(OrgStoreTest, StartsFromTheBaseAddressAndWritesItsHost) {
    Defaults defaults(path());
    OrgStore store(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
    EXPECT_EQ(store.current().host(), QStringLiteral("acme.com"));
    EXPECT_EQ(defaults.string(QStringLiteral("currentOrgHost")), QStringLiteral("acme.com"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("meetBaseURL")));
}

TEST_F(OrgStoreTest, StoredMeetAddressWinsOverTheArgumentAndABadHostFallsBackToTheDefault) {
    Defaults defaults(path());
    defaults.setString(QStringLiteral("meetBaseURL"), QStringLiteral("https://beta.org/meet"));
    EXPECT_EQ(OrgStore(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider())
                  .current()
                  .host(),
              QStringLiteral("beta.org"));

    // An invalid stored host falls back to defaultOrgHost, not to the stored meet address or the
    // argument, and the fallback is written back.
    defaults.setString(QStringLiteral("currentOrgHost"), QStringLiteral("not a host"));
    OrgStore store(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
    EXPECT_EQ(store.current().host(), QString::fromLatin1(defaultOrgHost));
    EXPECT_EQ(defaults.string(QStringLiteral("currentOrgHost")),
              QString::fromLatin1(defaultOrgHost));
}

TEST_F(OrgStoreTest, SelectionPersistsAcrossARestartOfTheStore) {
    {
        Defaults defaults(path());
        OrgStore store(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
        QString applied;
        const Org org = store.select(QStringLiteral("Beta.Example.org"),
                                     [&](const Org& chosen) { applied = chosen.host(); });
        EXPECT_EQ(applied, QStringLiteral("beta.example.org"));
        EXPECT_EQ(store.current(), org);
        // A bad host throws before the callback runs, and the current organisation is left as it
        // was.
        EXPECT_THROW(store.select(QStringLiteral("bad host"), [](const Org&) { FAIL(); }),
                     PenlowError);
        EXPECT_EQ(store.current(), org);
    }
    Defaults defaults(path());
    EXPECT_EQ(defaults.string(QStringLiteral("meetBaseURL")),
              QStringLiteral("https://beta.example.org/meet"));
    OrgStore restarted(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
    EXPECT_EQ(restarted.current().host(), QStringLiteral("beta.example.org"));
}

TEST_F(OrgStoreTest, KnownListsEachHostOnceSortedAndDropsBadOnes) {
    Defaults defaults(path());
    OrgStore store(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
    // Traced: these five hosts plus the given address give acme.com (lowered and merged with the
    // address host), beta.org and zeta.io, with the repeat of zeta.io and bad_host dropped.
    sessionHosts = {QStringLiteral("zeta.io"), QStringLiteral("Acme.com"),
                    QStringLiteral("bad_host"), QStringLiteral("zeta.io"),
                    QStringLiteral("beta.org")};
    EXPECT_EQ(hostsOf(test::run(store.known(QStringLiteral("https://acme.com/meet")))),
              (QStringList{QStringLiteral("acme.com"), QStringLiteral("beta.org"),
                           QStringLiteral("zeta.io")}));

    sessionHosts.clear();
    // With no host in the given address, the current organisation is offered.
    EXPECT_EQ(hostsOf(test::run(store.known(std::nullopt))),
              QStringList{QStringLiteral("acme.com")});
    EXPECT_EQ(hostsOf(test::run(store.known(QStringLiteral("not a url")))),
              QStringList{QStringLiteral("acme.com")});
    // A valid address host replaces the current organisation in the list instead of being added
    // beside it.
    EXPECT_EQ(hostsOf(test::run(store.known(QStringLiteral("https://other.net/meet")))),
              QStringList{QStringLiteral("other.net")});
}

TEST_F(OrgStoreTest, KnownRethrowsTheFailureOfTheSessionHosts) {
    Defaults defaults(path());
    OrgStore store(
        defaults, QStringLiteral("https://acme.com/meet"), []() -> QCoro::Task<QStringList> {
            // The co_return below makes the lambda a coroutine, so the exception travels inside
            // the task and is raised when known() awaits it.
            throw PenlowError(QStringLiteral("Secret store refused the organisation list (2)."));
            co_return QStringList();
        });
    try {
        test::run(store.known(std::nullopt));
        FAIL() << "known() succeeded";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Secret store refused the organisation list (2)."));
    }
}

// add applies the URL rules and hands the organisation to the callback without making it current
// or storing it.
TEST_F(OrgStoreTest, AddHandsTheOrganisationOnAndChangesNothing) {
    Defaults defaults(path());
    OrgStore store(defaults, QStringLiteral("https://acme.com/meet"), hostsProvider());
    std::optional<Org> handed;
    store.add(QUrl(QStringLiteral("https://new.example/x")), [&](const Org& org) { handed = org; });
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->host(), QStringLiteral("new.example"));
    EXPECT_EQ(store.current().host(), QStringLiteral("acme.com"));
    EXPECT_THROW(store.add(QUrl(QStringLiteral("http://new.example")), [](const Org&) {}),
                 PenlowError);
}

} // namespace
