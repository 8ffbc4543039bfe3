#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace penlow::fake {

/// One request as it reached the server, bytes as sent.
struct RecordedRequest {
    std::string method;
    std::string target;       ///< the raw request target: path and query, still percent-encoded
    std::string path;         ///< the raw path (percent-encoded, as sent)
    std::string query;        ///< the raw query without "?"; empty when none
    httplib::Headers headers; ///< names compare case-insensitively
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    /// The first value of header `name`; empty when absent.
    std::string header(const std::string& name) const;
    /// The decoded value of query item `name`; empty when absent.
    std::string queryItem(const std::string& name) const;
    /// The body parsed as JSON; discarded (is_discarded()) when it is not JSON.
    nlohmann::json json() const;
    /// "METHOD target", handy for asserting the order of requests.
    std::string line() const { return method + " " + target; }
};

/// Holds answers back until the test releases it (a stalled server without
/// sleeping). Released for good when the server stops.
class Gate {
public:
    void release();
    /// Number of requests waiting at the gate now.
    int waiting() const;
    /// Blocks the calling server thread until released.
    void wait();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_waiting = 0;
};

/// What the server answers to one request, with optional faults.
struct FakeResponse {
    enum class Fault {
        none,
        dropBeforeAnswer, ///< the connection is closed before any byte of an answer
        dropMidBody,      ///< status and headers are sent, then the connection is closed
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    Fault fault = Fault::none;
    std::shared_ptr<Gate> gate;
    /// When set, the body is this many bytes of `body` repeated, written as
    /// the client reads it and never held whole (an endless answer, say).
    std::optional<std::uint64_t> streamedSize;
    /// A streamed body announces its Content-Length; else it is chunked.
    bool announcesLength = false;

    static FakeResponse json(int status, const nlohmann::json& body);
    /// A server-style error body {"error": {"code", "message"}}.
    static FakeResponse error(int status, const std::string& code, const std::string& message);
    // A 400 with the code every fake service uses for a request it refuses.
    static FakeResponse badRequest(const std::string& message);
    static FakeResponse text(int status, std::string body, std::string contentType = "text/plain");
    static FakeResponse empty(int status = 204);
    static FakeResponse redirect(const std::string& location, int status = 302);
    static FakeResponse dropped(Fault fault = Fault::dropBeforeAnswer);
    /// `size` bytes of `pattern` repeated, streamed; see `streamedSize`.
    static FakeResponse streamed(int status, std::uint64_t size, bool announcesLength,
                                 std::string pattern = " ");

    FakeResponse& withHeader(std::string name, std::string value);
    FakeResponse& withCookie(const std::string& cookie) { return withHeader("Set-Cookie", cookie); }
    FakeResponse& after(std::chrono::milliseconds wait);
    FakeResponse& heldBy(std::shared_ptr<Gate> held);
};

/// One small HTTP server on 127.0.0.1 with an ephemeral port, answering on
/// its own threads. Every request is logged; an answer comes from, in order:
/// the queue scripted for its method and raw path, the newest route whose
/// method matches and whose pattern matches the raw path, else a 404.
/// Services (meet, storage, auth, notify) are routes added by their own files.
class FakeServer {
public:
    /// `captures` are the pattern's groups, still percent-encoded.
    using Handler = std::function<FakeResponse(const RecordedRequest& request,
                                               const std::vector<std::string>& captures)>;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    /// Stops answering and waits for the answers in hand. A fixture whose
    /// services are destroyed before the server calls it first, so that no
    /// late request reaches a service that is gone.
    void stop();

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>".
    std::string origin() const;

    /// Answers `method` requests whose raw path matches `pattern` (an
    /// ECMAScript regex over the whole path). Newer routes win.
    void route(const std::string& method, const std::string& pattern, Handler handler);
    /// Queues one answer for the next request of `method` to exactly `path`
    /// (raw); queued answers come before routes, first in first out.
    void script(const std::string& method, const std::string& path, FakeResponse response);
    /// Answers still queued for `method` and `path`.
    std::size_t scriptedLeft(const std::string& method, const std::string& path) const;

    /// Every request so far, oldest first.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    /// `line()` of every request so far.
    std::vector<std::string> lines() const;
    void clearRequests();

    /// Bytes of streamed bodies written to connections so far: what a client
    /// that gives up early let the server send before it hung up.
    std::uint64_t streamedBytes() const { return m_streamedBytes; }
    /// Streamed bodies still being written; one ends when it is whole or
    /// its client has hung up.
    int streamsUnderway() const { return m_streamsUnderway; }

    /// Percent-decodes one path segment or query value.
    static std::string decode(const std::string& text);

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    void handle(const httplib::Request& request, httplib::Response& response);
    FakeResponse answerFor(const RecordedRequest& request);
    void dropConnection(const httplib::Request& request) const;
    void stream(const FakeResponse& answer, httplib::Response& response);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_log;
    std::vector<Route> m_routes;
    std::map<std::pair<std::string, std::string>, std::deque<FakeResponse>> m_scripted;
    std::vector<std::shared_ptr<Gate>> m_gates;
    std::atomic<std::uint64_t> m_streamedBytes{0};
    std::atomic<int> m_streamsUnderway{0};
};

} // namespace penlow::fake
