/*
 * Serves the notification feed. The constructor routes three paths to count, feed and read, and
 * each of them first passes refusal() for headers, body shape and a known session token. Items are
 * stored newest first because publish inserts at the front. read marks items in place and logs the
 * ids it marked. m_mutex guards the tokens, the items and that log for both the routes and the
 * test accessors.
 */
#include "fake_services/fake_notify_service.h"

#include <algorithm>

namespace penlow::fake {

namespace {

// A whole decimal number from 1 to 200, as a limit.
std::optional<int> limitOf(const std::string& text) {
    // Allowing at most three digits keeps stoi in range and rejects signs and spaces. "007" passes
    // as 7, while "0", "201" and "1000" are refused.
    if (text.empty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < 1 || value > 200)
        return std::nullopt;
    return value;
}

nlohmann::json rowOf(const FakeNotifyService::Item& item) {
    // An absent link goes out as JSON null rather than being left out.
    nlohmann::json row = {
        {"id", item.id},
        {"title", item.title},
        {"body", item.body},
        {"link", item.link ? nlohmann::json(*item.link) : nlohmann::json(nullptr)},
        {"urgency_effective", item.urgency},
        {"created_at", item.createdAt},
        {"event_type", item.eventType},
        {"source", item.source},
        // Extra fields of the real service that clients ignore.
        {"read", item.read},
        {"org_id", "org_fake"},
    };
    return row;
}

} // namespace

FakeNotifyService::FakeNotifyService(FakeServer& server, std::string basePath, std::string token)
    : m_basePath(std::move(basePath))
    , m_origin(server.origin())
    , m_tokens{std::move(token)} {
    server.route("GET", countPath(),
                 [this](const RecordedRequest& request, const auto&) { return count(request); });
    server.route("GET", feedPath(),
                 [this](const RecordedRequest& request, const auto&) { return feed(request); });
    server.route("POST", readPath(),
                 [this](const RecordedRequest& request, const auto&) { return read(request); });
}

std::string FakeNotifyService::baseURL() const {
    return m_origin + m_basePath;
}

void FakeNotifyService::acceptToken(std::string token) {
    std::lock_guard lock(m_mutex);
    m_tokens.insert(std::move(token));
}

void FakeNotifyService::publish(Item item) {
    std::lock_guard lock(m_mutex);
    // Inserting at the front keeps m_items newest first, which the feed's limit relies on.
    m_items.insert(m_items.begin(), std::move(item));
}

int FakeNotifyService::unread() const {
    std::lock_guard lock(m_mutex);
    return int(
        std::count_if(m_items.begin(), m_items.end(), [](const Item& item) { return !item.read; }));
}

std::vector<std::string> FakeNotifyService::readIDs() const {
    std::lock_guard lock(m_mutex);
    return m_readIDs;
}

std::optional<FakeResponse> FakeNotifyService::refusal(const RecordedRequest& request,
                                                       bool post) const {
    // Header checks come first, then the body, and the token last under the lock. A request with
    // an Accept header and no token therefore gets 400, not 401.
    for (const char* header : {"Authorization", "Cookie", "Accept"}) {
        if (request.hasHeader(header))
            return FakeResponse::badRequest(std::string("unexpected header ") + header);
    }
    if (post) {
        if (request.header("Content-Type") != "application/json")
            return FakeResponse::badRequest("a JSON body is required");
    } else if (!request.body.empty() || request.hasHeader("Content-Type")) {
        return FakeResponse::badRequest("a GET has no body");
    }
    const std::string token = request.header("x-session-token");
    std::lock_guard lock(m_mutex);
    if (token.empty() || !m_tokens.count(token))
        return FakeResponse::error(401, "invalid_session", "Your session is not valid.");
    return std::nullopt;
}

FakeResponse FakeNotifyService::count(const RecordedRequest& request) {
    if (auto refused = refusal(request, false))
        return *refused;
    if (!request.query.empty())
        return FakeResponse::badRequest("count takes no query");
    return FakeResponse::json(200, {{"unread", unread()}});
}

FakeResponse FakeNotifyService::feed(const RecordedRequest& request) {
    if (auto refused = refusal(request, false))
        return *refused;
    const std::string limitText = request.queryItem("limit");
    // queryItem alone would accept extra items, so the whole query must equal "limit=" plus that
    // value: "limit=5&x=1" is refused.
    if (request.query != "limit=" + limitText || !limitOf(limitText))
        return FakeResponse::badRequest("the feed takes one limit from 1 to 200");
    const int limit = *limitOf(limitText);

    std::lock_guard lock(m_mutex);
    nlohmann::json data = nlohmann::json::array();
    // Takes the first limit items, which are the newest. count is the total stored, so five items
    // with limit=2 give two rows and count 5.
    for (const Item& item : m_items) {
        if (int(data.size()) == limit)
            break;
        data.push_back(rowOf(item));
    }
    return FakeResponse::json(200, {{"data", data}, {"count", m_items.size()}});
}

FakeResponse FakeNotifyService::read(const RecordedRequest& request) {
    if (auto refused = refusal(request, true))
        return *refused;
    if (!request.query.empty())
        return FakeResponse::badRequest("read takes no query");
    const nlohmann::json body = request.json();
    if (!body.is_object() || body.size() != 1 || !body.contains("notification_ids") ||
        !body["notification_ids"].is_array() || body["notification_ids"].empty())
        return FakeResponse::badRequest("expected {\"notification_ids\": [ids]}");
    // Every id is checked to be a string before any item changes, so one bad id leaves the feed
    // untouched.
    for (const auto& id : body["notification_ids"]) {
        if (!id.is_string())
            return FakeResponse::badRequest("notification ids are texts");
    }
    std::lock_guard lock(m_mutex);
    int marked = 0;
    // Only unread items are marked and counted. Unknown ids are skipped, and a repeated id adds
    // nothing because its first occurrence already marked the item. An id shared by two items
    // marks both.
    for (const auto& id : body["notification_ids"]) {
        for (Item& item : m_items) {
            if (item.id == id.get<std::string>() && !item.read) {
                item.read = true;
                m_readIDs.push_back(item.id);
                ++marked;
            }
        }
    }
    return FakeResponse::json(200, {{"marked", marked}});
}

} // namespace penlow::fake
