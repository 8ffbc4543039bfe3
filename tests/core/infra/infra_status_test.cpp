/*
 * Tests InfraStatus::decode on a JSON status reading that starts from one full sample, edited at a
 * JSON pointer for each case. It checks which deviations decode (extra keys, null optionals, whole
 * floats, the 64-bit maximum, no organisations). It also checks which ones throw a DecodingError
 * whose message names the location without quoting the input. The remaining tests cover
 * organisation lookup by host, the derived per-organisation rules such as canRestart and readOnly,
 * and the raw text of states and modes.
 */
#include "infra/infra_status.h"

#include "base/error.h"
#include "server/org.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace penlow;

namespace {

using Node = nlohmann::json;

// Two organisations: acme is supervisor-managed and running, with an upper-case host, a null
// tunnel plist and a URL path; globex is isolated, with no port and both parts missing.
const char* const reading = R"({
  "supervisor": {"loaded": true, "label": "agent-supervisor", "detail": "Supervisor is up"},
  "next_port": 8423,
  "orgs": [
    {"slug": "acme", "org_url": "https://ACME.example.com/x", "mode": "supervisor", "port": 8421,
     "conductor": {"state": "running", "health_url": "http://127.0.0.1:8421/health",
                   "open_url": "http://127.0.0.1:8421", "db": "/d", "config": "/c"},
     "tunnel": {"state": "stopped", "label": "tunnel-acme", "plist": null, "log": "/t.log"}},
    {"slug": "globex", "org_url": "https://globex.example.com", "mode": "isolated",
     "conductor": {"state": "missing"}, "tunnel": {"state": "missing"}}
  ]
})";

// With a value, sets the key at the pointer, adding or replacing it. With nullopt, erases the key
// from its parent. This is how a missing key is told apart from an explicit null.
std::string edited(const std::string& pointer, const std::optional<Node>& value) {
    Node document = Node::parse(reading);
    const Node::json_pointer where(pointer);
    if (value)
        document[where] = *value;
    else
        document[where.parent_pointer()].erase(where.back());
    return document.dump();
}

InfraStatus decode(const std::string& text) {
    return InfraStatus::decode(QByteArray::fromStdString(text));
}

TEST(InfraStatusTest, DecodesAWholeReading) {
    const InfraStatus status = decode(reading);
    EXPECT_TRUE(status.supervisor.loaded);
    EXPECT_EQ(status.supervisor.humanLine(), QStringLiteral("Supervisor is up"));
    EXPECT_EQ(status.nextPort, 8423);
    ASSERT_EQ(status.orgs.size(), 2u);
    const auto& acme = status.orgs[0];
    EXPECT_EQ(acme.slug, QStringLiteral("acme"));
    EXPECT_EQ(acme.port, 8421);
    EXPECT_EQ(acme.conductor.state, InfraStatus::State::running);
    EXPECT_EQ(acme.conductor.healthURL, QStringLiteral("http://127.0.0.1:8421/health"));
    EXPECT_EQ(acme.tunnel.state, InfraStatus::State::stopped);
    EXPECT_EQ(acme.tunnel.plist, std::nullopt);
    EXPECT_EQ(acme.tunnel.log, QStringLiteral("/t.log"));
    EXPECT_EQ(acme.openURL(), QUrl(QStringLiteral("http://127.0.0.1:8421")));
    // acme can be restarted because it is supervisor-managed with a running conductor; its open
    // URL comes from the conductor's open_url.
    EXPECT_TRUE(acme.canRestart());
    EXPECT_FALSE(acme.canSetup());
    EXPECT_EQ(acme.managementHelp(), QStringLiteral("Managed by the agent supervisor"));

    const auto& globex = status.orgs[1];
    EXPECT_EQ(globex.port, std::nullopt);
    // globex is isolated, so it is read-only, cannot be restarted and has no open URL.
    EXPECT_TRUE(globex.readOnly());
    EXPECT_FALSE(globex.canRestart());
    EXPECT_FALSE(globex.canSetup());
    EXPECT_EQ(globex.openURL(), std::nullopt);
    EXPECT_EQ(globex.managementHelp(),
              QStringLiteral("managed by a system service; use the isolated-conductor runbook"));
}

TEST(InfraStatusTest, AcceptsWhatTheFormatAllows) {
    // Extra keys anywhere, null optionals, a whole port written with a
    // fraction, no organisations.
    const std::pair<std::string, Node> cases[] = {
        {"/extra", Node{{"anything", 1}}},
        {"/orgs/0/conductor/extra", "x"},
        {"/orgs/0/port", nullptr},
        {"/orgs/0/conductor/open_url", nullptr},
        {"/supervisor/detail", nullptr},
        {"/orgs/0/port", 8421.0},
        {"/next_port", 9223372036854775807LL},
        {"/orgs", Node::array()},
    };
    // None of these may throw: 8421.0 is accepted as a whole port, and 2^63-1 still fits a signed
    // 64-bit integer.
    for (const auto& [pointer, value] : cases)
        EXPECT_NO_THROW(decode(edited(pointer, value))) << pointer << " = " << value.dump();

    // With detail removed, the sentence is built from the supervisor's label.
    const InfraStatus plain = decode(edited("/supervisor/detail", std::nullopt));
    EXPECT_EQ(plain.supervisor.humanLine(), QStringLiteral("agent-supervisor is not loaded"));
}

// A null required field is reported as missing, like an absent key. Case is significant for modes
// and states, and 2^63 is one past the signed 64-bit range.
TEST(InfraStatusTest, RefusesTheWholeReadingNamingWhere) {
    const struct {
        std::string pointer;
        std::optional<Node> value; // none: the key is removed
        const char* where;
    } cases[] = {
        {"/supervisor", std::nullopt, "supervisor is missing"},
        {"/supervisor/loaded", std::nullopt, "supervisor.loaded is missing"},
        {"/supervisor/label", nullptr, "supervisor.label is missing"},
        {"/supervisor/loaded", "true", "supervisor.loaded should be true or false"},
        {"/next_port", std::nullopt, "next_port is missing"},
        {"/next_port", "8423", "next_port should be a whole number"},
        {"/next_port", 9223372036854775808ULL, "next_port does not fit a 64-bit integer"},
        {"/orgs", nullptr, "orgs is missing"},
        {"/orgs", Node::object(), "orgs should be an array"},
        {"/orgs/1", 3, "orgs[1] should be an object"},
        {"/orgs/0/slug", 7, "orgs[0].slug should be a string"},
        {"/orgs/0/org_url", std::nullopt, "orgs[0].org_url is missing"},
        {"/orgs/0/mode", "Isolated", "orgs[0].mode is not a known mode"},
        {"/orgs/0/port", "8421", "orgs[0].port should be a whole number"},
        {"/orgs/0/port", 8421.5, "orgs[0].port should be a whole number"},
        {"/orgs/0/conductor", std::nullopt, "orgs[0].conductor is missing"},
        {"/orgs/1/conductor/state", "Missing", "orgs[1].conductor.state is not a known state"},
        {"/orgs/0/conductor/open_url", 5, "orgs[0].conductor.open_url should be a string"},
        {"/orgs/0/tunnel/state", nullptr, "orgs[0].tunnel.state is missing"},
    };
    // A case that decodes is a failure. Every refusal must carry the common prefix, the location
    // and a closing full stop.
    for (const auto& c : cases) {
        try {
            decode(edited(c.pointer, c.value));
            ADD_FAILURE() << c.pointer << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      QStringLiteral("The infrastructure reading could not be read: ") +
                          QString::fromUtf8(c.where) + u'.')
                << c.pointer;
        }
    }
}

// Trailing content after the object, a non-object top level, empty text, text that is not JSON and
// 100 levels of nested arrays must all be refused.
TEST(InfraStatusTest, RefusesAnythingButOneObject) {
    const std::string texts[] = {
        std::string(reading) + " {}",
        std::string(reading) + " trailing",
        "[]",
        "\"reading\"",
        "",
        "not json at all",
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const std::string& text : texts) {
        try {
            decode(text);
            ADD_FAILURE() << text.substr(0, 40) << " decoded";
        } catch (const DecodingError& error) {
            // The input is never quoted back.
            EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("trailing")));
            EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("not json")));
        }
    }
}

TEST(InfraStatusTest, FindsTheOrganisationByHost) {
    // Builds a reading with one copy of the first organisation per URL, its slug set to "entry"
    // plus its index.
    const auto status = [](std::vector<std::string> urls) {
        Node document = Node::parse(reading);
        Node first = document["orgs"][0];
        document["orgs"] = Node::array();
        for (std::size_t i = 0; i < urls.size(); ++i) {
            first["org_url"] = urls[i];
            first["slug"] = "entry" + std::to_string(i);
            document["orgs"].push_back(first);
        }
        return decode(document.dump());
    };
    const Org acme = Org::fromHost(QStringLiteral("acme.example.com"));
    // Returns the slug of the entry matched to acme's host, or "none" when no entry matches.
    const auto slugFor = [&](std::vector<std::string> urls) -> QString {
        const InfraStatus reading = status(std::move(urls));
        const auto* entry = reading.organisation(acme);
        return entry ? entry->slug : QStringLiteral("none");
    };
    EXPECT_EQ(slugFor({}), QStringLiteral("none"));
    // Matching ignores the scheme, port, path and case of the host, so entry1 matches.
    EXPECT_EQ(slugFor({"https://other.example.com", "http://ACME.Example.com:99/path"}),
              QStringLiteral("entry1"));
    // With two matching entries, the first in the list wins.
    EXPECT_EQ(slugFor({"https://acme.example.com/a", "https://acme.example.com/b"}),
              QStringLiteral("entry0"));
    // A bare host, an unparsable string and a file URL all yield no host to compare, so nothing
    // matches.
    EXPECT_EQ(slugFor({"acme.example.com", "::not a url::", "file:///acme.example.com"}),
              QStringLiteral("none"));
}

TEST(InfraStatusTest, StateAndModeRawValues) {
    // Each state survives a round trip through its raw text.
    for (auto state : {InfraStatus::State::running, InfraStatus::State::unhealthy,
                       InfraStatus::State::stopped, InfraStatus::State::missing})
        EXPECT_EQ(infraStateFromRawValue(rawValue(state)), state);
    EXPECT_EQ(rawValue(InfraStatus::State::unhealthy), QStringLiteral("unhealthy"));
    // Raw values are matched exactly, with no folding of case and no trimming of spaces.
    EXPECT_EQ(infraStateFromRawValue(QStringLiteral("RUNNING")), std::nullopt);
    EXPECT_EQ(infraModeFromRawValue(QStringLiteral("isolated")),
              InfraStatus::Organisation::Mode::isolated);
    EXPECT_EQ(infraModeFromRawValue(QStringLiteral("supervisor ")), std::nullopt);
}

} // namespace
