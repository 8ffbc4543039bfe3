/*
 * Tests the fixed app registry: its three entries and their order, which of them carry an
 * organisation-argument builder, equality that ignores that builder, the strict HTTPS filter for
 * addresses, and the builder that also hands over a session file. RadioArgumentsTest keeps
 * sessions in a keyring-backed SessionKeychain driven by a manual clock, so expiry is reached by
 * advancing that clock rather than by waiting.
 */
#include "siblings/app_registry.h"

#include "base/json.h"
#include "core/signin/keyring_fixture.h"
#include "platform/secret_store.h"
#include "signin/session_keychain.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

QUrl url(const char* text) {
    return QUrl(QString::fromLatin1(text));
}

// Expected records list id, name, subtitle, symbol, bundle id, web page, install address and
// builder in that order. The third entry has no bundle id, only a web page.
TEST(AppRegistry, HoldsDesktopVelloranAndMeetOnTheDefaultHost) {
    const QList<CorvaneApp>& apps = AppRegistry::apps();
    ASSERT_EQ(apps.size(), 3);
    const CorvaneApp desktop{"desktop",
                             "Corvane",
                             "desktop",
                             "macwindow",
                             "com.corvane.desktop",
                             std::nullopt,
                             url("https://corvane.com/desktop"),
                             {}};
    const CorvaneApp velloran{"velloran",
                              "The Velloran",
                              "radio player",
                              "radio",
                              "com.corvane.velloran",
                              std::nullopt,
                              url("https://corvane.com/meet/download/TheVelloran.zip"),
                              {}};
    const CorvaneApp meet{
        "meet",       "Meet", "calls", "video", std::nullopt, url("https://corvane.com/meet"),
        std::nullopt, {}};
    EXPECT_EQ(apps[0], desktop);
    EXPECT_EQ(apps[1], velloran);
    EXPECT_EQ(apps[2], meet);
    // The first two entries build organisation arguments, and the web-only third has none.
    EXPECT_TRUE(apps[0].argumentsForOrg);
    EXPECT_TRUE(apps[1].argumentsForOrg);
    EXPECT_FALSE(apps[2].argumentsForOrg);
    // The same list on every call.
    EXPECT_EQ(&AppRegistry::apps(), &apps);
}

// Changing any one data field breaks equality, while clearing argumentsForOrg does not.
TEST(AppRegistry, EqualityIgnoresOnlyTheArgumentBuilder) {
    const CorvaneApp base = AppRegistry::apps()[1];
    CorvaneApp other = base;
    other.argumentsForOrg = {};
    EXPECT_EQ(base, other);

    const std::vector<std::function<void(CorvaneApp&)>> changes{
        [](CorvaneApp& a) { a.id = "x"; },
        [](CorvaneApp& a) { a.name = "x"; },
        [](CorvaneApp& a) { a.subtitle = "x"; },
        [](CorvaneApp& a) { a.symbol = "x"; },
        [](CorvaneApp& a) { a.bundleID.reset(); },
        [](CorvaneApp& a) { a.webURL = url("https://corvane.com/x"); },
        [](CorvaneApp& a) { a.getURL.reset(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        CorvaneApp changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

// Only a lowercase https scheme with a host and valid percent-encoding passes, so %20 is kept. A
// raw space, a bad escape such as %zz, a leading blank, an uppercase scheme, http, and an empty
// host each give nullopt.
TEST(AppRegistry, KeepsOnlyStrictHttpsAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://corvane.com/meet", true},   {"https://corvane.com/a%20b.zip", true},
        {"http://corvane.com/meet", false},   {"HTTPS://corvane.com/meet", false},
        {" https://corvane.com/meet", false}, {"https://corvane.com/a b", false},
        {"https://corvane.com/%zz", false},   {"https:///meet", false},
    };
    for (const auto& [text, kept] : cases)
        EXPECT_EQ(AppRegistry::httpsURL(QString::fromLatin1(text)).has_value(), kept) << text;
}

// A mixed-case host comes out lowercased inside the address.
TEST(AppRegistry, OrganisationArgumentsAreTheFlagAndTheAddress) {
    const Org org = Org::fromHost(QStringLiteral("Acme.Example"));
    EXPECT_EQ(test::run(AppRegistry::apps()[0].argumentsForOrg(org)),
              (QStringList{QStringLiteral("--org"), QStringLiteral("https://acme.example")}));
}

class RadioArgumentsTest : public test::KeyringTest {
protected:
    LibsecretStore store;
    test::ManualClock keychainClock;
    SessionKeychain keychain{store, keychainClock};
    QTemporaryDir temporary;
    QString root = temporary.path() + QStringLiteral("/handoff");
    // The builder looks up sessions by host in the keychain and writes files under root. Its own
    // clock starts at the real current time, separate from keychainClock.
    CorvaneApp::ArgumentsForOrg builder = AppRegistry::organisationArgumentsAndSessionFile(
        [this](QString host) { return keychain.load(std::move(host)); }, root,
        std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc()));

    // Stores a session for host that expires secondsLeft seconds after the keychain clock's
    // current time.
    void save(const QString& host, const QString& token, int secondsLeft) {
        test::run(keychain.save(
            MemberSession{token, std::nullopt, keychainClock.now().addSecs(secondsLeft)}, host));
    }
};

// Each call with a live session appends --session-file and a new path under root. The file holds
// the token and the organisation host as JSON, and it stays readable after the keychain entry is
// removed.
TEST_F(RadioArgumentsTest, ASignedInOrganisationGetsANewSessionFileEachCall) {
    const QString host = freshHost();
    save(host, QStringLiteral("cses_radio"), 600);
    const Org org = Org::fromHost(host);

    const QStringList first = test::run(builder(org));
    const QStringList second = test::run(builder(org));
    test::run(keychain.remove(host));

    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first.mid(0, 3),
              (QStringList{QStringLiteral("--org"), QStringLiteral("https://") + host,
                           QStringLiteral("--session-file")}));
    EXPECT_EQ(QFileInfo(first[3]).path(), root);
    ASSERT_EQ(second.size(), 4);
    EXPECT_NE(second[3], first[3]);
    QFile file(first[3]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(JSON::parse(file.readAll()),
              JSON(JSON::Object{{QStringLiteral("token"), JSON("cses_radio")},
                                {QStringLiteral("org_host"), JSON(host)}}));
}

TEST_F(RadioArgumentsTest, NoOrExpiredSessionGivesTheOrganisationAlone) {
    const QString expired = freshHost();
    save(expired, QStringLiteral("cses_old"), 30);
    // Moving the clock 31 seconds past a 30-second lifetime leaves the session expired for the
    // keychain.
    keychainClock.advance(seconds(31));
    for (const QString& host : {freshHost(), expired}) {
        EXPECT_EQ(test::run(builder(Org::fromHost(host))),
                  (QStringList{QStringLiteral("--org"), QStringLiteral("https://") + host}));
    }
    test::run(keychain.remove(expired));
    // Neither a file nor the root folder is created when no usable session exists.
    EXPECT_FALSE(QFileInfo::exists(root));
}

} // namespace
