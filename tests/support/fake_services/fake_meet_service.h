#pragma once

#include "fake_services/fake_server.h"

#include <optional>

namespace penlow::fake {

/// The meet server's meetings API as a small stateful model on a FakeServer:
/// meeting creation, the consent notice, start, acknowledgement, host
/// sessions, recording request and stop, the recording manifest, end, one
/// meeting and the list. It is strict the way a real server is: a wrong or
/// missing session token is a 401, a body that is not what the endpoint takes
/// (or a body on a bodiless endpoint, a query, a cookie or an Authorization
/// header) a 400, a step out of order a 409.
class FakeMeetService {
public:
    struct Part {
        std::string id;
        std::string state; ///< "recording" or "stopped"
    };
    struct Meeting {
        std::string id;
        std::string title;
        std::string counterpart;
        std::string kind = "penlow";
        std::string status = "created"; ///< created, live, ended, processing, complete, ...
        std::string captureSource = "desktop";
        std::optional<std::string> projectSlug;
        bool isHost = true;
        bool started = false;
        bool acknowledged = false;
        std::string startedAt; ///< RFC 3339, set by start
        std::vector<std::string> hostSessions;
        std::vector<Part> parts;
    };

    /// Serves "<basePath>/api/v1/meetings" on `server` for the member whose
    /// session token is `token`.
    FakeMeetService(FakeServer& server, std::string basePath = "/meet",
                    std::string token = "cses_fake-member-token");

    /// "<origin><basePath>", the address the client is given.
    std::string baseURL() const;
    /// The raw path of the meetings collection, "<basePath>/api/v1/meetings".
    std::string root() const { return m_root; }
    const std::string& token() const { return m_token; }

    /// Adds a meeting as it stands (an id is made when empty); returns its id.
    std::string addMeeting(Meeting meeting);
    std::optional<Meeting> meeting(const std::string& id) const;
    /// The version of the recording notice; none makes the notice absent.
    void setNoticeVersion(std::optional<double> version);
    /// The next listing of the meetings is read when it arrives and answered
    /// only once `gate` opens: a slow server, whose answer is already stale.
    void holdNextListing(std::shared_ptr<Gate> gate);

    /// Runs `change` on the state under the model's lock, for services that
    /// extend the model (segments, snapshots).
    void withMeetings(const std::function<void(std::map<std::string, Meeting>&)>& change);
    /// Checks the session token and headers as every meetings request must;
    /// returns the refusal, or none when the request may proceed.
    std::optional<FakeResponse> refusal(const RecordedRequest& request, bool takesBody) const;

private:
    using Handler = std::function<FakeResponse(const RecordedRequest&, const std::string& id,
                                               const nlohmann::json& body)>;
    void add(const std::string& method, const std::string& suffix, bool takesBody, Handler handler);
    nlohmann::json listing(const Meeting& meeting) const;

    FakeServer& m_server;
    std::string m_basePath;
    std::string m_root;
    std::string m_token;

    mutable std::mutex m_mutex;
    std::map<std::string, Meeting> m_meetings;
    std::vector<std::string> m_order;
    std::optional<double> m_noticeVersion = 3;
    std::shared_ptr<Gate> m_listingGate;
    int m_nextId = 1;
};

} // namespace penlow::fake
