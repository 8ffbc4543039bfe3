/*
 * Runs SessionKeychain against the real secret service of the session bus through LibsecretStore,
 * with a manual clock deciding when a session has expired. Each test takes a host no earlier run
 * has used, saves, loads, lists or removes sessions under it, and removes it at the end so the
 * shared keyring is left as found. Results are checked both through the keychain and through
 * secret-tool, which sees the stored attributes, label and JSON the way another program would.
 */
#include "signin/session_keychain.h"

#include "base/error.h"
#include "keyring_fixture.h"
#include "platform/secret_store.h"
#include "support/coroutine_runner.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace penlow;

namespace {

class SessionKeychainTest : public test::KeyringTest {
protected:
    LibsecretStore store;
    test::ManualClock clock;
    // Members initialise in declaration order, so store and clock exist before the keychain takes
    // them.
    SessionKeychain keychain{store, clock};

    // The expiry is the manual clock's current time plus secondsLeft.
    MemberSession session(const QString& token, std::optional<QString> email, int secondsLeft) {
        return MemberSession{token, std::move(email), clock.now().addSecs(secondsLeft)};
    }
};

TEST_F(SessionKeychainTest, SavedSessionLoadsBackAndSecretToolFindsItsJson) {
    const QString host = freshHost();
    const MemberSession saved{QStringLiteral("cses_abc"), QStringLiteral("ana@acme.com"),
                              QDateTime::fromMSecsSinceEpoch(1'800'000'600'250, Qt::UTC)};
    test::run(keychain.save(saved, host));

    EXPECT_EQ(test::run(keychain.load(host)), saved);

    // Sibling applications read the item by its attributes and this JSON.
    const auto stored = secretToolLookup(QStringLiteral("com.corvane.penlow"), host);
    ASSERT_TRUE(stored);
    const JSON json = JSON::parse(*stored);
    // expiresAt is stored as seconds counted from 978,307,200 Unix seconds: 1,800,000,600.25 −
    // 978,307,200 = 821,693,400.25, fraction included.
    EXPECT_EQ(json, JSON(JSON::Object{
                        {QStringLiteral("token"), JSON("cses_abc")},
                        {QStringLiteral("email"), JSON("ana@acme.com")},
                        {QStringLiteral("expiresAt"), JSON(1'800'000'600.25 - 978'307'200)}}))
        << stored->toStdString();
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, SavingTwiceLeavesOneItemWithTheSecondSession) {
    const QString host = freshHost();
    test::run(keychain.save(session(QStringLiteral("cses_first"), std::nullopt, 60), host));
    test::run(keychain.save(session(QStringLiteral("cses_second"), std::nullopt, 120), host));

    const auto loaded = test::run(keychain.load(host));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, QStringLiteral("cses_second"));
    EXPECT_FALSE(loaded->email);
    // A second save replaces the first item rather than adding one beside it.
    EXPECT_EQ(test::run(keychain.hosts()).count(host), 1);
    // No e-mail, no key.
    EXPECT_FALSE(JSON::parse(*secretToolLookup(SessionKeychain::service(), host))
                     .object()
                     .count(QStringLiteral("email")));
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, ExpiredSessionReadsAsNoneButStaysListed) {
    const QString host = freshHost();
    test::run(keychain.save(session(QStringLiteral("cses_old"), std::nullopt, 30), host));
    // After exactly the 30 seconds the session lasts, load already reports none; the item itself
    // stays in the keyring.
    clock.advance(seconds(30));
    EXPECT_FALSE(test::run(keychain.load(host)));
    EXPECT_TRUE(test::run(keychain.hosts()).contains(host));
    EXPECT_TRUE(secretToolLookup(SessionKeychain::service(), host));
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, TheTokenProviderReadsTheStoreOnEveryRequest) {
    const QString host = freshHost();
    // The provider reads the store on each call: an empty string when there is no session or it
    // has expired, otherwise the latest saved token.
    const auto provider = keychain.tokenProvider(host);
    EXPECT_EQ(test::run(provider()), QString());
    test::run(keychain.save(session(QStringLiteral("cses_one"), std::nullopt, 60), host));
    EXPECT_EQ(test::run(provider()), QStringLiteral("cses_one"));
    test::run(keychain.save(session(QStringLiteral("cses_two"), std::nullopt, 60), host));
    EXPECT_EQ(test::run(provider()), QStringLiteral("cses_two"));
    clock.advance(seconds(60));
    EXPECT_EQ(test::run(provider()), QString());
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, RemoveDeletesTheItemAndAMissingOneIsNoFailure) {
    const QString host = freshHost();
    test::run(keychain.save(session(QStringLiteral("cses_x"), std::nullopt, 60), host));
    test::run(keychain.remove(host));
    EXPECT_FALSE(secretToolLookup(SessionKeychain::service(), host));
    EXPECT_FALSE(test::run(keychain.load(host)));
    EXPECT_FALSE(test::run(keychain.hosts()).contains(host));
    // Removing a host that has no item succeeds quietly.
    EXPECT_NO_THROW(test::run(keychain.remove(host)));
}

TEST_F(SessionKeychainTest, OnlyMemberTokensAreSavedAndNothingIsTouchedOtherwise) {
    const QString host = freshHost();
    test::run(keychain.save(session(QStringLiteral("cses_kept"), std::nullopt, 60), host));
    try {
        // A token without the cses_ prefix is refused before the store is touched, so the earlier
        // session survives.
        test::run(keychain.save(session(QStringLiteral("org_key"), std::nullopt, 60), host));
        FAIL() << "an API key was saved";
    } catch (const PenlowError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral(
                      "Only cses_ member sessions can be saved — sign in with the device code."));
    }
    EXPECT_EQ(test::run(keychain.load(host))->token, QStringLiteral("cses_kept"));
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, ItemsWrittenByOtherToolsAreReadAndReplacedNotDuplicated) {
    const QString host = freshHost();
    const QByteArray json = R"({"token":"cses_tool","expiresAt":900000000,"extra":[1]})";
    ASSERT_TRUE(secretTool({QStringLiteral("store"), QStringLiteral("--label=by hand"),
                            QStringLiteral("service"), SessionKeychain::service(),
                            QStringLiteral("account"), host},
                           json));
    // Unknown keys such as "extra" are ignored, and a missing email is allowed.
    const auto loaded = test::run(keychain.load(host));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->token, QStringLiteral("cses_tool"));
    // Traced: a stored 900,000,000 becomes 978,307,200 + 900,000,000 = 1,878,307,200 Unix seconds.
    EXPECT_EQ(loaded->expiresAt, QDateTime::fromSecsSinceEpoch(978'307'200 + 900'000'000, Qt::UTC));

    test::run(keychain.save(session(QStringLiteral("cses_new"), std::nullopt, 60), host));
    EXPECT_EQ(test::run(keychain.hosts()).count(host), 1);
    EXPECT_EQ(test::run(keychain.load(host))->token, QStringLiteral("cses_new"));

    // Bytes that are no member session are a decoding failure, not "no session".
    ASSERT_TRUE(secretTool({QStringLiteral("store"), QStringLiteral("--label=broken"),
                            QStringLiteral("service"), SessionKeychain::service(),
                            QStringLiteral("account"), host},
                           "not json"));
    // Unparsable bytes throw DecodingError instead of loading as no session.
    EXPECT_THROW(test::run(keychain.load(host)), DecodingError);
    test::run(keychain.remove(host));
}

TEST_F(SessionKeychainTest, NewItemsCarryTheSessionLabel) {
    const QString host = freshHost();
    test::run(keychain.save(session(QStringLiteral("cses_l"), std::nullopt, 60), host));
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("service"), SessionKeychain::service(),
                QStringLiteral("account"), host});
    ASSERT_TRUE(tool.waitForFinished(10000));
    // Both streams are joined so the label line is found whichever stream secret-tool prints it
    // on.
    const QByteArray listing = tool.readAllStandardOutput() + tool.readAllStandardError();
    EXPECT_TRUE(listing.contains("label = Corvane Penlow session for " + host.toUtf8()))
        << listing.toStdString();
    test::run(keychain.remove(host));
}

} // namespace
