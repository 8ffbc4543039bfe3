/*
 * Checks NotifyAPI against the fixture's fake notify service: the count, feed and mark-read
 * requests it sends, how it decodes answers, which errors it throws, and where its base address
 * comes from. Each test publishes items through `notify`, gets a client from `api()`, drives the
 * coroutines to completion with `run`, and then reads what the fake server recorded. Failures
 * reach the caller as HTTPFailure (refusals and a missing token) or DecodingError (answers of the
 * wrong shape). The last test builds NotifyAPI directly, so the address can be left to the stored
 * setting or the built-in default.
 */
#include "notify/notify_api.h"

#include "notify_fixture.h"
#include "server/http_failure.h"
#include "support/coroutine_runner.h"

#include <gtest/gtest.h>

using namespace penlow;
using namespace penlow::test;
using Item = fake::FakeNotifyService::Item;

namespace {

// Takes the fake server, the published items, the token provider, the defaults and `api()` from
// NotifyFixture unchanged.
class NotifyAPITest : public ::testing::Test, protected NotifyFixture {};

// One call of each kind in a fixed order, so the three recorded requests can be matched by index
// below.
TEST_F(NotifyAPITest, SendsTheThreeRequestsExactlyAsTheServiceExpectsThem) {
    notify.publish({.id = "n1", .link = "https://acme.example/items/1"});
    notify.publish({.id = "n2", .urgency = "interrupt"});
    const auto client = api();

    EXPECT_EQ(run(client->count()), 2);
    const std::vector<NotifyFeedRow> rows = run(client->feed(200));
    QStringList ids;
    // The ids are given newest first on purpose: the POST body must keep the caller's order rather
    // than sort it.
    ids << QStringLiteral("n2") << QStringLiteral("n1");
    EXPECT_EQ(run(client->markRead(ids)), 2);

    // Exactly three, so the client adds no requests of its own, such as a retry or a preflight.
    ASSERT_EQ(server.requestCount(), 3u);
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].line(), "GET /v1/notify/feed/count");
    EXPECT_EQ(requests[1].line(), "GET /v1/notify/feed?limit=200");
    EXPECT_EQ(requests[2].line(), "POST /v1/notify/feed/read");
    for (const auto& request : requests) {
        // The session token travels only in x-session-token; the other three headers must be
        // absent, not merely empty.
        EXPECT_EQ(request.header("x-session-token"), "cses_notify-member");
        EXPECT_FALSE(request.hasHeader("Authorization"));
        EXPECT_FALSE(request.hasHeader("Accept"));
        EXPECT_FALSE(request.hasHeader("Cookie"));
    }
    // A GET carries neither a body nor a Content-Type; only the JSON POST gets the header.
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].body, R"({"notification_ids":["n2","n1"]})");
    // The provider is asked once for each request, so the client holds on to no token between
    // calls.
    EXPECT_EQ(tokens.asked, 3);

    // Rows in the service's order, every field read, extra keys ignored.
    ASSERT_EQ(rows.size(), 2u);
    // The item published second comes first, so the client keeps the feed's order; it was
    // published without a link, which decodes as nullopt.
    EXPECT_EQ(rows[0].id, QStringLiteral("n2"));
    EXPECT_EQ(rows[0].urgencyEffective, QStringLiteral("interrupt"));
    EXPECT_EQ(rows[0].link, std::nullopt);
    // Only id and link were published for n1, so the remaining fields are whatever the fake fills
    // in; comparing the whole row checks that every field is read.
    EXPECT_EQ(rows[1],
              (NotifyFeedRow{QStringLiteral("n1"), QStringLiteral("Notes are ready"),
                             QStringLiteral("Your call notes are ready to read."),
                             QStringLiteral("https://acme.example/items/1"),
                             QStringLiteral("normal"), QStringLiteral("2027-01-15T08:00:00Z"),
                             QStringLiteral("meeting.notes_ready"), QStringLiteral("meet")}));
    // The service recorded the ids in the order they were posted.
    EXPECT_EQ(notify.readIDs(), (std::vector<std::string>{"n2", "n1"}));
}

// A base address with a path keeps that path as a prefix of every request; with or without a
// trailing slash the paths come out the same.
TEST_F(NotifyAPITest, BaseAddressPathIsKeptAndATrailingSlashChangesNothing) {
    // A second fake service on the same server, answering under /prefix.
    fake::FakeNotifyService prefixed(server, "/prefix");
    for (const char* base : {"/prefix", "/prefix/"}) {
        // Cleared on each pass, so both the count and the lines below belong to one base only.
        server.clearRequests();
        const auto client = api(QString::fromStdString(server.origin()) + QLatin1String(base));
        run(client->count());
        run(client->feed(5));
        ASSERT_EQ(server.requestCount(), 2u) << base;
        EXPECT_EQ(server.lines(), (std::vector<std::string>{"GET /prefix/v1/notify/feed/count",
                                                            "GET /prefix/v1/notify/feed?limit=5"}))
            << base;
    }
}

// Without a token the client throws a 401 of its own before anything is sent, and the path is the
// one the request would have used.
TEST_F(NotifyAPITest, WithoutATokenNothingIsSentAndTheFailureIsA401OnTheRequestPath) {
    tokens.token.clear();
    const auto client = api();
    try {
        run(client->count());
        FAIL() << "count without a token succeeded";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 401);
        EXPECT_EQ(failure.detail(), QStringLiteral("No current member session"));
        EXPECT_EQ(failure.path(), QStringLiteral("/v1/notify/feed/count"));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// An empty list returns 0 before a token is asked for, so marking nothing costs no round trip.
TEST_F(NotifyAPITest, MarkingNothingReadAsksForNoTokenAndSendsNothing) {
    EXPECT_EQ(run(api()->markRead({})), 0);
    EXPECT_EQ(tokens.asked, 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NotifyAPITest, ServiceRefusalsAndBadAnswersAreThrownUnchanged) {
    const auto client = api();
    // A scripted 403 comes back as an HTTPFailure with that status and the request path, not as a
    // decoding error.
    server.script("GET", notify.countPath(),
                  fake::FakeResponse::error(403, "forbidden", "Not a member."));
    try {
        run(client->count());
        FAIL() << "a 403 succeeded";
    } catch (const HTTPFailure& failure) {
        EXPECT_EQ(failure.status(), 403);
        EXPECT_EQ(failure.path(), QStringLiteral("/v1/notify/feed/count"));
    }

    struct BadAnswer {
        const char* name;
        nlohmann::json body;
    };
    // A valid row except that created_at is missing; numericLink adds the date but makes link a
    // number.
    nlohmann::json withoutDate = {{"id", "x"},         {"title", "t"},
                                  {"body", "b"},       {"urgency_effective", "normal"},
                                  {"event_type", "e"}, {"source", "s"}};
    nlohmann::json numericLink = withoutDate;
    numericLink["created_at"] = "2027-01-15T08:00:00Z";
    numericLink["link"] = 7;
    // Four feed answers, each broken in a different way: a row without a date, a link that is not
    // text, no count, and data that is an object rather than a list.
    const std::vector<BadAnswer> answers = {
        {"row without created_at", {{"data", {withoutDate}}, {"count", 1}}},
        {"link that is no text", {{"data", {numericLink}}, {"count", 1}}},
        {"no count", {{"data", nlohmann::json::array()}}},
        {"data is no list", {{"data", {{"id", "x"}}}, {"count", 1}}},
    };
    for (const BadAnswer& answer : answers) {
        // The feed path is scripted again before every fetch, so each fetch gets that pass's
        // broken body.
        server.script("GET", notify.feedPath(), fake::FakeResponse::json(200, answer.body));
        EXPECT_THROW(run(client->feed(200)), DecodingError) << answer.name;
    }
    // The count is read from "unread" and must be a whole number: 2.5 fails to decode, as does a
    // body that is not JSON.
    server.script("GET", notify.countPath(), fake::FakeResponse::json(200, {{"unread", 2.5}}));
    EXPECT_THROW(run(client->count()), DecodingError);
    server.script("GET", notify.countPath(), fake::FakeResponse::text(200, "<html>"));
    EXPECT_THROW(run(client->count()), DecodingError);
}

// An explicit null link is accepted and means no link, unlike the numeric link above, which
// throws.
TEST_F(NotifyAPITest, ARowWithNullLinkHasNoLink) {
    nlohmann::json row = {{"id", "x"},
                          {"title", "t"},
                          {"body", "b"},
                          {"link", nullptr},
                          {"urgency_effective", "normal"},
                          {"created_at", "2027-01-15T08:00:00Z"},
                          {"event_type", "e"},
                          {"source", "s"}};
    server.script("GET", notify.feedPath(),
                  fake::FakeResponse::json(200, {{"data", {row}}, {"count", 1}}));
    const auto rows = run(api()->feed(1));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].link, std::nullopt);
}

// The address is chosen in this order: the caller's URL, then the stored setting under baseURLKey,
// then defaultBaseURL; the first two are validated.
TEST_F(NotifyAPITest, TheAddressComesFromTheCallerTheSettingOrTheBuiltInDefault) {
    // Built directly instead of through `api()`, so the base can be left empty and the setting
    // decides.
    const auto build = [this](std::optional<QUrl> base) {
        return NotifyAPI(std::move(base), tokens.provider(), http, *defaults);
    };
    // Two messages: `invalid` when no address can be read at all, `refused` when an address is
    // read but not allowed.
    const QString invalid = QStringLiteral("The notification service address is invalid.");
    const QString refused = QStringLiteral("The organisation address is invalid — enter the "
                                           "secure meet address for your organisation.");

    EXPECT_EQ(build(std::nullopt).baseURL(), QUrl(NotifyAPI::defaultBaseURL));

    struct Stored {
        const char* text;
        QString error; // empty: accepted
    };
    // Empty text and unreadable text are invalid; plain http to a public host, user info and a
    // query are refused; http on localhost and an https address with a path are accepted as they
    // stand.
    const std::vector<Stored> cases = {
        {"", invalid},
        {"not a url", invalid},
        {"http://example.com", refused},
        {"https://user@example.com", refused},
        {"https://notify.example.com?x=1", refused},
        {"http://localhost:8080", {}},
        {"https://notify.example.com/base", {}},
    };
    for (const Stored& stored : cases) {
        defaults->setString(NotifyAPI::baseURLKey, QString::fromUtf8(stored.text));
        // messageOf returns "(nothing thrown)" when construction succeeds, and otherwise the
        // thrown message.
        const QString message = messageOf([&] { build(std::nullopt); });
        if (stored.error.isEmpty()) {
            EXPECT_EQ(message, QStringLiteral("(nothing thrown)")) << stored.text;
            EXPECT_EQ(build(std::nullopt).baseURL(), QUrl(QString::fromUtf8(stored.text)));
        } else {
            EXPECT_EQ(message, stored.error) << stored.text;
        }
    }
    // The caller's address wins over the setting, and is validated too.
    EXPECT_EQ(build(QUrl(baseURL())).baseURL(), QUrl(baseURL()));
    EXPECT_EQ(messageOf([&] { build(QUrl(QStringLiteral("http://notify.example.com"))); }),
              refused);
    // A setting of another type reads as absent.
    defaults->setBoolean(NotifyAPI::baseURLKey, true);
    EXPECT_EQ(build(std::nullopt).baseURL(), QUrl(NotifyAPI::defaultBaseURL));
}

} // namespace
