/*
 * Adds the route for a meeting's session snapshot, built on each request from the meet service's
 * meetings model.
 */
#include "fake_services/fake_snapshot_service.h"

namespace penlow::fake {

FakeSnapshotService::FakeSnapshotService(FakeServer& server, FakeMeetService& meet)
    : m_meet(meet) {
    server.route("GET", meet.root() + "/([^/]+)/sessions/snapshot",
                 [this](const RecordedRequest& request, const std::vector<std::string>& captures) {
                     // The refusal check comes before the lookup, so a refused request gets that
                     // answer even for an unknown meeting.
                     if (auto refused = m_meet.refusal(request, false))
                         return *refused;
                     // Route captures arrive still percent-encoded.
                     const std::string id = FakeServer::decode(captures.at(0));
                     auto meeting = m_meet.meeting(id);
                     if (!meeting)
                         return FakeResponse::error(404, "meeting_not_found", "No such meeting.");
                     nlohmann::json presence = nlohmann::json::array();
                     for (const auto& session : meeting->hostSessions)
                         presence.push_back({{"id", session}, {"role", "host"}});
                     // The recording state is the state of the last part, or "idle" when the
                     // meeting has no parts.
                     const std::string recordingState =
                         meeting->parts.empty() ? "idle" : meeting->parts.back().state;
                     return FakeResponse::json(200, {{"meeting_id", id},
                                                     {"status", meeting->status},
                                                     {"presence", presence},
                                                     {"recording_state", recordingState}});
                 });
}

} // namespace penlow::fake
