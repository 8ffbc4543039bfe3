#pragma once

#include "fake_services/fake_server.h"

#include <optional>
#include <set>

namespace penlow::fake {

/// The notification service's feed on a FakeServer: "v1/notify/feed" (the
/// newest items), "v1/notify/feed/count" (unread) and "v1/notify/feed/read".
/// Strict like a real service: an unknown session token is a 401; a wrong
/// method, query, content type or body, a body on a GET, an Accept,
/// Authorization or Cookie header is a 400.
class FakeNotifyService {
public:
    /// One feed item as the service stores it.
    struct Item {
        std::string id;
        std::string title = "Notes are ready";
        std::string body = "Your call notes are ready to read.";
        std::optional<std::string> link = std::nullopt;
        std::string urgency = "normal";
        std::string createdAt = "2027-01-15T08:00:00Z";
        std::string eventType = "meeting.notes_ready";
        std::string source = "meet";
        bool read = false;
    };

    /// Serves the feed under `basePath` (empty or "/..." without a trailing
    /// slash); `token` is the one session token it accepts at first.
    explicit FakeNotifyService(FakeServer& server, std::string basePath = "",
                               std::string token = "cses_notify-member");

    /// "<origin><basePath>", the address the client is given.
    std::string baseURL() const;
    std::string feedPath() const { return m_basePath + "/v1/notify/feed"; }
    std::string countPath() const { return feedPath() + "/count"; }
    std::string readPath() const { return feedPath() + "/read"; }

    /// Accepts another member's session token (all members share one feed).
    void acceptToken(std::string token);
    /// Adds an item as the newest of the feed.
    void publish(Item item);
    /// Unread items now.
    int unread() const;
    /// Ids of the items marked read, in the order they were marked.
    std::vector<std::string> readIDs() const;

private:
    std::optional<FakeResponse> refusal(const RecordedRequest& request, bool post) const;
    FakeResponse count(const RecordedRequest& request);
    FakeResponse feed(const RecordedRequest& request);
    FakeResponse read(const RecordedRequest& request);

    std::string m_basePath;
    std::string m_origin;

    mutable std::mutex m_mutex;
    std::set<std::string> m_tokens;
    std::vector<Item> m_items; ///< newest first
    std::vector<std::string> m_readIDs;
};

} // namespace penlow::fake
