#pragma once

#include "fake_services/fake_meet_service.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace penlow::fake {

/// The segment road of a recording: the meet server's presign and
/// segment-complete requests, and the presigned storage that takes the PUT.
/// Strict like a real pair of services: the PUT must come to the URL handed
/// out (signature in the query), with "audio/aac", the announced length, and
/// no session token; completion needs the stored bytes.
class FakeRecordingService {
public:
    struct Completed {
        std::string kind;      ///< "audio_local" or "audio_remote"
        std::string chunkUUID; ///< as the client sent it
        std::string bytes;
    };

    FakeRecordingService(FakeServer& server, FakeMeetService& meet);

    /// Answers queued for the next storage PUTs, before the normal handling
    /// (faults such as 503, 403, a dropped connection).
    void scriptPut(FakeResponse response);
    /// Every storage PUT until `until` answers 503, as an outage of the storage
    /// host (scripted answers come first).
    void refuseStorageUntil(std::chrono::steady_clock::time_point until);
    /// The next `count` completions are recorded but their answers are lost
    /// (the connection drops), as when a network fails at the worst moment.
    void loseCompletionAnswers(int count);
    /// Every completed chunk, in completion order (a chunk completed twice
    /// appears twice).
    std::vector<Completed> completions() const;
    /// The chunks of one kind, in completion order.
    std::vector<Completed> completions(const std::string& kind) const;
    /// The bytes of one kind, concatenated in completion order.
    std::string bytes(const std::string& kind) const;
    /// PUTs the storage accepted.
    int storedCount() const;

private:
    struct Upload {
        std::string meeting;
        std::string recording;
        std::string kind;
        std::string chunkUUID;
        long long contentLength = 0;
        std::string signature;
        std::string query; ///< the presigned query, raw, as handed out
        bool stored = false;
        std::string bytes;
    };

    FakeResponse presign(const RecordedRequest& request, const std::string& meeting);
    FakeResponse store(const RecordedRequest& request, const std::string& segmentID);
    FakeResponse complete(const RecordedRequest& request, const std::string& meeting);

    FakeServer& m_server;
    FakeMeetService& m_meet;
    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads; ///< by segment id
    std::vector<Completed> m_completed;
    std::deque<FakeResponse> m_putScript;
    std::chrono::steady_clock::time_point m_outageUntil{};
    int m_stored = 0;
    int m_lostCompletionAnswers = 0;
    int m_nextID = 1;
};

} // namespace penlow::fake
