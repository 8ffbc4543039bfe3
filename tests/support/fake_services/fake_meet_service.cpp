/*
 * Implements the meetings API model. The constructor registers one route per endpoint through
 * add(). add() wraps each handler with the shared header and token checks of refusal(). For
 * per-meeting paths it also decodes the id and answers 404 for an unknown meeting before the
 * handler runs. All state (the meetings, their creation order, the notice version, the pending
 * listing gate and one id counter) sits behind m_mutex, which handlers take themselves. The
 * endpoints enforce an order: start, acknowledge the notice and open a host session before a
 * recording may be requested, and stop any running recording before end.
 */
#include "fake_services/fake_meet_service.h"

#include <cmath>
#include <ctime>
#include <utility>

namespace penlow::fake {

namespace {

using json = nlohmann::json;

// Current UTC time to the whole second. The formatted text is 20 characters, so the 32-byte buffer
// leaves room for the terminator.
std::string nowRFC3339() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// Statuses past the live phase. End sets processing or complete_unrecorded, and both are in this
// set, so start and a second end refuse the meeting afterwards.
bool isEnded(const std::string& status) {
    return status == "ended" || status == "processing" || status == "complete" ||
           status == "complete_unrecorded";
}

// The body must hold exactly these members (optional ones may be missing).
std::optional<FakeResponse> checkMembers(const json& body, const std::vector<std::string>& required,
                                         const std::vector<std::string>& optional = {}) {
    // Missing required members are reported before unexpected ones, each by its name. nullopt
    // means the body passes and the caller goes on.
    for (const auto& key : required) {
        if (!body.contains(key))
            return FakeResponse::badRequest("missing " + key);
    }
    for (const auto& [key, value] : body.items()) {
        if (std::find(required.begin(), required.end(), key) == required.end() &&
            std::find(optional.begin(), optional.end(), key) == optional.end())
            return FakeResponse::badRequest("unexpected member " + key);
    }
    return std::nullopt;
}

} // namespace

// m_root is built from m_basePath in the initializer list, which works because m_basePath is
// declared before m_root.
FakeMeetService::FakeMeetService(FakeServer& server, std::string basePath, std::string token)
    : m_server(server)
    , m_basePath(std::move(basePath))
    , m_root(m_basePath + "/api/v1/meetings")
    , m_token(std::move(token)) {
    // Create: the empty suffix routes the collection itself, so no meeting id is captured. The new
    // meeting keeps the Meeting defaults (status created, kind penlow, host). Its id comes from
    // addMeeting, e.g. mtg-1 for the first meeting on a fresh model.
    add("POST", "", true, [this](const RecordedRequest&, const std::string&, const json& body) {
        if (auto refused = checkMembers(
                body, {"title", "counterpart", "kind", "disclosure_acked", "capture_source"},
                {"project_slug"}))
            return *refused;
        if (!body["title"].is_string() || !body["counterpart"].is_string() ||
            body["title"].get<std::string>().empty() ||
            body["counterpart"].get<std::string>().empty())
            return FakeResponse::badRequest("title and counterpart are required");
        // Only these exact values pass: kind the string penlow, disclosure_acked the boolean true
        // and capture_source the string desktop. The JSON string "true" does not compare equal to
        // true.
        if (body["kind"] != "penlow" || body["disclosure_acked"] != true ||
            body["capture_source"] != "desktop")
            return FakeResponse::badRequest("kind, disclosure_acked or capture_source is wrong");
        if (body.contains("project_slug") && !body["project_slug"].is_string())
            return FakeResponse::badRequest("project_slug must be a string");
        Meeting meeting;
        meeting.title = body["title"];
        meeting.counterpart = body["counterpart"];
        if (body.contains("project_slug"))
            meeting.projectSlug = body["project_slug"].get<std::string>();
        const std::string id = addMeeting(meeting);
        return FakeResponse::json(201, {{"meeting", {{"id", id}, {"status", "created"}}}});
    });
    // Lists in creation order (m_order), not the map's key order: as strings, mtg-10 would sort
    // before mtg-2. The answer is built under the lock on arrival, so a held answer carries the
    // state as it was then.
    add("GET", "", false, [this](const RecordedRequest&, const std::string&, const json&) {
        std::lock_guard lock(m_mutex);
        json meetings = json::array();
        for (const auto& id : m_order)
            meetings.push_back(listing(m_meetings.at(id)));
        FakeResponse answer = FakeResponse::json(200, {{"meetings", meetings}});
        // std::exchange clears the gate, so only this one listing waits on it and later listings
        // answer at once.
        if (m_listingGate)
            answer.heldBy(std::exchange(m_listingGate, nullptr));
        return answer;
    });
    add("GET", "/([^/]+)", false,
        [this](const RecordedRequest&, const std::string& id, const json&) {
            std::lock_guard lock(m_mutex);
            return FakeResponse::json(200, listing(m_meetings.at(id)));
        });
    // Without a notice version the answer is an empty object, and the acknowledge endpoint then
    // always refuses with 409.
    add("GET", "/([^/]+)/consent", false,
        [this](const RecordedRequest&, const std::string&, const json&) {
            std::lock_guard lock(m_mutex);
            if (!m_noticeVersion)
                return FakeResponse::json(200, json::object());
            return FakeResponse::json(200,
                                      {{"notice",
                                        {{"version", *m_noticeVersion},
                                         {"text", "This call is recorded and transcribed."}}}});
        });
    // A second start answers 409 already_started, and an ended meeting cannot be started. These
    // handlers never clear started, so start succeeds at most once per meeting.
    add("POST", "/([^/]+)/start", false,
        [this](const RecordedRequest&, const std::string& id, const json&) {
            std::lock_guard lock(m_mutex);
            Meeting& meeting = m_meetings.at(id);
            if (meeting.started)
                return FakeResponse::error(409, "already_started", "The meeting is live.");
            if (isEnded(meeting.status))
                return FakeResponse::error(409, "meeting_ended", "The meeting has ended.");
            meeting.started = true;
            meeting.status = "live";
            meeting.startedAt = nowRFC3339();
            return FakeResponse::json(200, {{"meeting", listing(meeting)}});
        });
    // checkMembers runs before the lock because it reads only the request body.
    add("POST", "/([^/]+)/consent/ack", true,
        [this](const RecordedRequest&, const std::string& id, const json& body) {
            if (auto refused = checkMembers(body, {"version"}))
                return *refused;
            std::lock_guard lock(m_mutex);
            // The number must equal the notice version as a double, and an integral notice also
            // demands an integer JSON number. With version 3, a body of 3 passes, 3.0 gets 400 and
            // 4 gets 409; with version 3.5, a body of 3.5 passes.
            if (!body["version"].is_number() || !m_noticeVersion ||
                body["version"].get<double>() != *m_noticeVersion)
                return FakeResponse::error(409, "notice_changed", "Read the notice again.");
            // The version goes back as it was read: an integral one as an integer.
            if (std::trunc(*m_noticeVersion) == *m_noticeVersion &&
                !body["version"].is_number_integer())
                return FakeResponse::badRequest("version must be the integer of the notice");
            m_meetings.at(id).acknowledged = true;
            return FakeResponse::json(200, {{"acknowledged", true}});
        });
    // Each call adds another session, so joining twice leaves two. Recording request only needs
    // the list to be non-empty.
    add("POST", "/([^/]+)/sessions", true,
        [this](const RecordedRequest&, const std::string& id, const json& body) {
            if (auto refused = checkMembers(body, {"role"}))
                return *refused;
            if (body["role"] != "host")
                return FakeResponse::badRequest("role must be host");
            std::lock_guard lock(m_mutex);
            Meeting& meeting = m_meetings.at(id);
            // One counter feeds meeting, session and recording ids. On a fresh model, a first
            // meeting mtg-1 is followed by session hs-2 and recording rec-3.
            const std::string session = "hs-" + std::to_string(m_nextId++);
            meeting.hostSessions.push_back(session);
            return FakeResponse::json(201, {{"session", {{"id", session}, {"role", "host"}}}});
        });
    add("POST", "/([^/]+)/recording", true,
        [this](const RecordedRequest&, const std::string& id, const json& body) {
            std::lock_guard lock(m_mutex);
            Meeting& meeting = m_meetings.at(id);
            // The action picks the accepted member set: request needs capture_protocol, stop needs
            // recording_id, and any other action value is 400 unknown action.
            if (body["action"] == "request") {
                if (auto refused = checkMembers(body, {"action", "capture_protocol"}))
                    return *refused;
                // The value must be the integer 2: 2.0 compares equal to 2 but fails the integer
                // test.
                if (body["capture_protocol"] != 2 || !body["capture_protocol"].is_number_integer())
                    return FakeResponse::badRequest("capture_protocol must be the integer 2");
                // Start, consent acknowledgement and a host session must all have happened, in any
                // order, before a recording.
                if (!meeting.started || !meeting.acknowledged || meeting.hostSessions.empty())
                    return FakeResponse::error(409, "not_ready",
                                               "Start, acknowledge and join first.");
                // A new request stops the running part first, so these handlers never leave two
                // parts recording, and the manifest keeps every earlier part.
                if (!meeting.parts.empty() && meeting.parts.back().state == "recording")
                    meeting.parts.back().state = "stopped";
                const std::string recording = "rec-" + std::to_string(m_nextId++);
                meeting.parts.push_back({recording, "recording"});
                return FakeResponse::json(
                    201, {{"recording", {{"id", recording}, {"state", "recording"}}}});
            }
            if (body["action"] == "stop") {
                if (auto refused = checkMembers(body, {"action", "recording_id"}))
                    return *refused;
                // Matches the id among this meeting's parts only, so an id from another meeting
                // falls through to 404.
                for (auto& part : meeting.parts) {
                    if (part.id != body["recording_id"])
                        continue;
                    if (part.state == "stopped")
                        return FakeResponse::error(409, "recording_stopped",
                                                   "The recording is already stopped.");
                    part.state = "stopped";
                    return FakeResponse::json(
                        200, {{"recording", {{"id", part.id}, {"state", "stopped"}}}});
                }
                return FakeResponse::error(404, "recording_not_found", "No such recording.");
            }
            return FakeResponse::badRequest("unknown action");
        });
    // Parts are listed in the order they were requested, each with its current state.
    add("GET", "/([^/]+)/recording/manifest", false,
        [this](const RecordedRequest&, const std::string& id, const json&) {
            std::lock_guard lock(m_mutex);
            json parts = json::array();
            for (const auto& part : m_meetings.at(id).parts)
                parts.push_back({{"id", part.id}, {"state", part.state}});
            return FakeResponse::json(200, {{"meeting_id", id}, {"parts", parts}});
        });
    // End refuses while any part is recording. The final status depends on whether a recording was
    // ever requested: no parts gives complete_unrecorded, otherwise processing.
    add("POST", "/([^/]+)/end", false,
        [this](const RecordedRequest&, const std::string& id, const json&) {
            std::lock_guard lock(m_mutex);
            Meeting& meeting = m_meetings.at(id);
            if (isEnded(meeting.status))
                return FakeResponse::error(409, "meeting_ended", "The meeting has ended.");
            for (const auto& part : meeting.parts) {
                if (part.state == "recording")
                    return FakeResponse::error(409, "recording_running",
                                               "Stop the recording first.");
            }
            meeting.status = meeting.parts.empty() ? "complete_unrecorded" : "processing";
            return FakeResponse::json(200, {{"meeting", listing(meeting)}});
        });
}

std::string FakeMeetService::baseURL() const {
    return m_server.origin() + m_basePath;
}

// Re-adding an existing id replaces its contents but keeps its place in m_order, so its position
// in the listing does not change. An id given by the caller does not advance m_nextId.
std::string FakeMeetService::addMeeting(Meeting meeting) {
    std::lock_guard lock(m_mutex);
    if (meeting.id.empty())
        meeting.id = "mtg-" + std::to_string(m_nextId++);
    const std::string id = meeting.id;
    if (!m_meetings.count(id))
        m_order.push_back(id);
    m_meetings[id] = std::move(meeting);
    return id;
}

std::optional<FakeMeetService::Meeting> FakeMeetService::meeting(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_meetings.find(id);
    if (it == m_meetings.end())
        return std::nullopt;
    return it->second;
}

void FakeMeetService::setNoticeVersion(std::optional<double> version) {
    std::lock_guard lock(m_mutex);
    m_noticeVersion = version;
}

void FakeMeetService::holdNextListing(std::shared_ptr<Gate> gate) {
    std::lock_guard lock(m_mutex);
    m_listingGate = std::move(gate);
}

// change runs while m_mutex is held. It must not call other methods of this model that take the
// same non-recursive mutex.
void FakeMeetService::withMeetings(
    const std::function<void(std::map<std::string, Meeting>&)>& change) {
    std::lock_guard lock(m_mutex);
    change(m_meetings);
}

// The order of checks decides which refusal a request gets. Authorization or Cookie gives 400
// before the token is looked at. A missing token is 401 unauthenticated and a different one 401
// session_expired. Only after that are the query and body checked.
std::optional<FakeResponse> FakeMeetService::refusal(const RecordedRequest& request,
                                                     bool takesBody) const {
    if (request.hasHeader("Authorization"))
        return FakeResponse::badRequest("Authorization is not accepted here");
    if (request.hasHeader("Cookie"))
        return FakeResponse::badRequest("cookies are not accepted here");
    if (!request.hasHeader("x-session-token"))
        return FakeResponse::error(401, "unauthenticated", "Sign in first.");
    if (request.header("x-session-token") != m_token)
        return FakeResponse::error(401, "session_expired", "Your session has expired.");
    if (!request.query.empty())
        return FakeResponse::badRequest("meetings requests take no query");
    // A body endpoint needs the Content-Type to be exactly application/json (a charset suffix
    // fails) and the body to be an object. A bodiless endpoint refuses any body bytes, and even a
    // Content-Type header alone.
    if (takesBody) {
        if (request.header("Content-Type") != "application/json")
            return FakeResponse::badRequest("Content-Type must be application/json");
        if (!request.json().is_object())
            return FakeResponse::badRequest("the body must be a JSON object");
    } else if (!request.body.empty() || request.hasHeader("Content-Type")) {
        return FakeResponse::badRequest("this endpoint takes no body");
    }
    return std::nullopt;
}

// Routes m_root + suffix. A non-empty suffix starts with a ([^/]+) group, whose first capture is
// the meeting id.
void FakeMeetService::add(const std::string& method, const std::string& suffix, bool takesBody,
                          Handler handler) {
    const bool perMeeting = !suffix.empty();
    m_server.route(method, m_root + suffix,
                   [this, takesBody, perMeeting, handler = std::move(handler)](
                       const RecordedRequest& request, const std::vector<std::string>& captures) {
                       if (auto refused = refusal(request, takesBody))
                           return *refused;
                       std::string id;
                       // The existence check takes the lock briefly and releases it before the
                       // handler, which takes it again itself.
                       if (perMeeting) {
                           id = FakeServer::decode(captures.at(0));
                           std::lock_guard lock(m_mutex);
                           if (!m_meetings.count(id))
                               return FakeResponse::error(404, "meeting_not_found",
                                                          "No such meeting.");
                       }
                       // Bodiless endpoints receive a null JSON value as their body.
                       return handler(request, id, takesBody ? request.json() : json());
                   });
}

// started_at and project_slug appear only once set, while the other fields are always present.
// started, acknowledged, sessions and parts stay out of the listing.
nlohmann::json FakeMeetService::listing(const Meeting& meeting) const {
    json value = {{"id", meeting.id},
                  {"title", meeting.title},
                  {"counterpart", meeting.counterpart},
                  {"kind", meeting.kind},
                  {"status", meeting.status},
                  {"is_host", meeting.isHost},
                  {"capture_source", meeting.captureSource}};
    if (!meeting.startedAt.empty())
        value["started_at"] = meeting.startedAt;
    if (meeting.projectSlug)
        value["project_slug"] = *meeting.projectSlug;
    return value;
}

} // namespace penlow::fake
