/*
 * Models presigned segment upload on top of a FakeMeetService. Presign and segment-complete sit
 * under the meetings root and pass the meet model's refusal(). PUT to /storage/<segment> carries
 * no session and is checked the way presigned storage checks it. A segment goes through presign,
 * then a PUT of exactly the promised bytes with the handed-out query, then segment-complete, which
 * records the bytes per kind and forgets the upload. Meeting state is read through withMeetings,
 * while uploads, completions and the test scripts sit under this model's own m_mutex.
 */
#include "fake_services/fake_recording_service.h"

#include <algorithm>

namespace penlow::fake {

namespace {
using json = nlohmann::json;

// S3-style refusal, as presigned storage answers.
FakeResponse storageError(int status, const std::string& code) {
    // Puts the error code in an XML Code element with the given status, so storage refusals look
    // unlike the JSON API ones.
    return FakeResponse::text(status,
                              "<?xml version=\"1.0\"?><Error><Code>" + code +
                                  "</Code><Message>refused</Message></Error>",
                              "application/xml");
}
} // namespace

FakeRecordingService::FakeRecordingService(FakeServer& server, FakeMeetService& meet)
    : m_server(server)
    , m_meet(meet) {
    const std::string root = meet.root();
    server.route("POST", root + "/([^/]+)/recording/presign",
                 [this](const RecordedRequest& request, const std::vector<std::string>& captures) {
                     if (auto refused = m_meet.refusal(request, true))
                         return *refused;
                     return presign(request, FakeServer::decode(captures.at(0)));
                 });
    server.route("POST", root + "/([^/]+)/recording/segment-complete",
                 [this](const RecordedRequest& request, const std::vector<std::string>& captures) {
                     if (auto refused = m_meet.refusal(request, true))
                         return *refused;
                     return complete(request, FakeServer::decode(captures.at(0)));
                 });
    server.route("PUT", "/storage/([^/]+)",
                 [this](const RecordedRequest& request, const std::vector<std::string>& captures) {
                     return store(request, FakeServer::decode(captures.at(0)));
                 });
}

FakeResponse FakeRecordingService::presign(const RecordedRequest& request,
                                           const std::string& meeting) {
    const json body = request.json();
    // Four string members plus an integer content_length, with a size of exactly 5, leaves no room
    // for any other member.
    for (const char* key : {"recording_id", "kind", "chunk_uuid", "content_type"})
        if (!body.contains(key) || !body[key].is_string())
            return FakeResponse::badRequest(std::string(key) + " must be a string");
    if (!body.contains("content_length") || !body["content_length"].is_number_integer())
        return FakeResponse::badRequest("content_length must be an integer");
    if (body.size() != 5)
        return FakeResponse::badRequest("unexpected members");
    const std::string kind = body["kind"];
    if (kind != "audio_local" && kind != "audio_remote")
        return FakeResponse::badRequest("unknown kind");
    if (body["content_type"] != "audio/aac")
        return FakeResponse::badRequest("content_type must be audio/aac");

    bool recording = false;
    bool known = false;
    // An unknown recording_id leaves recording false, so it answers 409 just as a stopped
    // recording does.
    m_meet.withMeetings([&](std::map<std::string, FakeMeetService::Meeting>& meetings) {
        const auto found = meetings.find(meeting);
        if (found == meetings.end())
            return;
        known = true;
        for (const auto& part : found->second.parts)
            if (part.id == body["recording_id"])
                recording = part.state == "recording";
    });
    if (!known)
        return FakeResponse::error(404, "meeting_not_found", "No such meeting.");
    if (!recording)
        return FakeResponse::error(409, "recording_not_active", "The recording is not running.");

    std::lock_guard lock(m_mutex);
    const std::string chunk = body["chunk_uuid"];
    // A chunk_uuid that was already completed answers state complete without a new segment. A
    // retried presign after a lost completion answer therefore does not upload twice.
    const bool already =
        std::any_of(m_completed.begin(), m_completed.end(),
                    [&](const Completed& done) { return done.chunkUUID == chunk; });
    if (already)
        return FakeResponse::json(200, {{"state", "complete"}});
    // The counter advances before the signature is formed, so each segment gets its own signature
    // and query.
    const std::string segmentID = "seg-" + std::to_string(m_nextID++);
    Upload upload{meeting,
                  body["recording_id"],
                  kind,
                  chunk,
                  body["content_length"],
                  "sig" + std::to_string(m_nextID * 7919),
                  {},
                  false,
                  {}};
    // Signed like real presigned storage: escaped reserved characters that
    // must come back exactly as handed out.
    upload.query =
        "X-Credential=fake%2F20240101%2Fstorage&X-Expires=600&X-Signature=" + upload.signature +
        "%2B%3D";
    // The stored query must come back byte for byte in the PUT, so a client that unescapes %2B or
    // %3D gets 403.
    m_uploads[segmentID] = upload;
    return FakeResponse::json(
        200, {{"segment_id", segmentID},
              {"upload_url", m_server.origin() + "/storage/" + segmentID + "?" + upload.query},
              {"method", "PUT"}});
}

FakeResponse FakeRecordingService::store(const RecordedRequest& request,
                                         const std::string& segmentID) {
    std::lock_guard lock(m_mutex);
    // A scripted answer is consumed by the next PUT, whatever its segment or content, before any
    // other check, and it leaves the upload unstored.
    if (!m_putScript.empty()) {
        FakeResponse scripted = m_putScript.front();
        m_putScript.pop_front();
        return scripted;
    }
    // During an outage every PUT without a scripted answer gets 503.
    if (std::chrono::steady_clock::now() < m_outageUntil)
        return storageError(503, "ServiceUnavailable");
    const auto found = m_uploads.find(segmentID);
    if (found == m_uploads.end())
        return storageError(404, "NoSuchUpload");
    Upload& upload = found->second;
    if (request.query != upload.query)
        return storageError(403, "SignatureDoesNotMatch");
    if (request.hasHeader("x-session-token") || request.hasHeader("Authorization") ||
        request.hasHeader("Cookie"))
        return storageError(400, "UnexpectedCredentials");
    if (request.header("Content-Type") != "audio/aac")
        return storageError(400, "InvalidContentType");
    // The body must be exactly the announced content_length. A repeated PUT to the same segment
    // overwrites the bytes and counts again in m_stored.
    if (static_cast<long long>(request.body.size()) != upload.contentLength)
        return storageError(400, "IncompleteBody");
    upload.stored = true;
    upload.bytes = request.body;
    ++m_stored;
    return FakeResponse::empty(200);
}

FakeResponse FakeRecordingService::complete(const RecordedRequest& request,
                                            const std::string& meeting) {
    const json body = request.json();
    // Exactly two members are accepted: segment_id as a string and content_length as an integer.
    if (!body.contains("segment_id") || !body["segment_id"].is_string() ||
        !body.contains("content_length") || !body["content_length"].is_number_integer() ||
        body.size() != 2)
        return FakeResponse::badRequest("segment_id and content_length are required");

    std::string recordingState = "recording";
    std::lock_guard lock(m_mutex);
    const auto found = m_uploads.find(body["segment_id"]);
    // A segment presigned for another meeting is treated like a missing one.
    if (found == m_uploads.end() || found->second.meeting != meeting)
        return FakeResponse::error(404, "segment_not_found", "No such segment.");
    Upload& upload = found->second;
    if (!upload.stored || body["content_length"] != upload.contentLength)
        return FakeResponse::error(409, "segment_incomplete", "The upload is not stored.");
    m_meet.withMeetings([&](std::map<std::string, FakeMeetService::Meeting>& meetings) {
        for (const auto& part : meetings[meeting].parts)
            if (part.id == upload.recording)
                recordingState = part.state;
    });
    // The completion is recorded and the upload erased before a lost answer is simulated. A retry
    // of this call then gets 404 while the bytes are already counted, and a presign of the same
    // chunk_uuid answers complete.
    m_completed.push_back({upload.kind, upload.chunkUUID, upload.bytes});
    m_uploads.erase(found);
    if (m_lostCompletionAnswers > 0) {
        --m_lostCompletionAnswers;
        return FakeResponse::dropped(FakeResponse::Fault::dropMidBody);
    }
    // recording_state reports the part's current state, e.g. stopped when the upload finishes
    // after the recording was stopped.
    return FakeResponse::json(200, {{"recording_state", recordingState}});
}

void FakeRecordingService::scriptPut(FakeResponse response) {
    std::lock_guard lock(m_mutex);
    m_putScript.push_back(std::move(response));
}

void FakeRecordingService::refuseStorageUntil(std::chrono::steady_clock::time_point until) {
    std::lock_guard lock(m_mutex);
    m_outageUntil = until;
}

void FakeRecordingService::loseCompletionAnswers(int count) {
    std::lock_guard lock(m_mutex);
    m_lostCompletionAnswers += count;
}

std::vector<FakeRecordingService::Completed> FakeRecordingService::completions() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

std::vector<FakeRecordingService::Completed>
FakeRecordingService::completions(const std::string& kind) const {
    // Copies the whole list under the lock, then filters the copy without holding it.
    std::vector<Completed> result;
    for (auto& done : completions())
        if (done.kind == kind)
            result.push_back(done);
    return result;
}

// Concatenates one kind's segments in completion order.
std::string FakeRecordingService::bytes(const std::string& kind) const {
    std::string result;
    for (const auto& done : completions(kind))
        result += done.bytes;
    return result;
}

int FakeRecordingService::storedCount() const {
    std::lock_guard lock(m_mutex);
    return m_stored;
}

} // namespace penlow::fake
