/*
 * Runs a loopback HTTP server for tests on top of httplib: every request, whatever its method,
 * reaches handle, which logs it, takes an answer from the scripted queues or the route table, then
 * applies that answer's gate, delay and fault before writing it. Answers are built with the
 * FakeResponse factories and chained modifiers. Streamed bodies are written block by block through
 * content providers that count the bytes sent. One mutex guards the log, routes, scripts and
 * gates; a route's handler runs after that mutex is released, so a handler that calls back into
 * the server does not lock it twice.
 */
#include "fake_services/fake_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace penlow::fake {

namespace {

// Gives the port in host byte order for IPv4 or IPv6, and -1 for any other family, which never
// equals a real port, so dropConnection skips such sockets.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Splits the query at '&' and decodes each name before comparing, so the item "a%20b=1" matches "a
// b". The first match wins, and an item without '=' yields empty, the same as an absent one. For
// example, with "x=1&y=%2F", asking for "y" returns "/".
std::string RecordedRequest::queryItem(const std::string& name) const {
    std::size_t start = 0;
    // The "<=" lets the last item, which ends at query.size(), be examined; after it, start
    // becomes size()+1 and the loop ends.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (FakeServer::decode(item.substr(0, equals)) == name)
            return equals == std::string::npos ? std::string()
                                               : FakeServer::decode(item.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

nlohmann::json RecordedRequest::json() const {
    // With no callback and exceptions turned off, input that is not JSON gives a discarded value
    // instead of throwing.
    return nlohmann::json::parse(body, nullptr, false);
}

void Gate::release() {
    {
        std::lock_guard lock(m_mutex);
        // Once opened the gate never closes, so a wait() that starts after release returns at
        // once; notification happens after unlocking.
        m_open = true;
    }
    m_released.notify_all();
}

int Gate::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void Gate::wait() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The predicate covers spurious wakeups and a release that came before this wait; m_waiting
    // counts only threads blocked here.
    m_released.wait(lock, [this] { return m_open; });
    --m_waiting;
}

FakeResponse FakeResponse::json(int status, const nlohmann::json& body) {
    FakeResponse response;
    response.status = status;
    response.body = body.dump();
    return response;
}

FakeResponse FakeResponse::error(int status, const std::string& code, const std::string& message) {
    return json(status, {{"error", {{"code", code}, {"message", message}}}});
}

FakeResponse FakeResponse::badRequest(const std::string& message) {
    return error(400, "bad_request", message);
}

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

FakeResponse FakeResponse::empty(int status) {
    FakeResponse response;
    response.status = status;
    // With no content type and no body, handle sets no content, so the answer goes out without a
    // body.
    response.contentType.clear();
    return response;
}

FakeResponse FakeResponse::redirect(const std::string& location, int status) {
    FakeResponse response = empty(status);
    response.headers.emplace_back("Location", location);
    return response;
}

FakeResponse FakeResponse::dropped(Fault fault) {
    FakeResponse response;
    response.fault = fault;
    // dropMidBody announces twice this body's length and sends it once, so its text only marks an
    // answer that is cut short.
    response.body = R"({"dropped":"this body never arrives whole"})";
    return response;
}

FakeResponse FakeResponse::streamed(int status, std::uint64_t size, bool announcesLength,
                                    std::string pattern) {
    // A type the server does not compress, so the client counts the very bytes sent.
    FakeResponse response = text(status, std::move(pattern), "application/octet-stream");
    response.streamedSize = size;
    response.announcesLength = announcesLength;
    return response;
}

FakeResponse& FakeResponse::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeResponse& FakeResponse::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

FakeResponse& FakeResponse::heldBy(std::shared_ptr<Gate> held) {
    gate = std::move(held);
    return *this;
}

FakeServer::FakeServer() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // One catch-all pattern per method hands every request to handle; the fake's own table, not
    // httplib's, picks the answer.
    for (const char* pattern : {R"(.*)"}) {
        m_server.Get(pattern, handler);
        m_server.Post(pattern, handler);
        m_server.Put(pattern, handler);
        m_server.Patch(pattern, handler);
        m_server.Delete(pattern, handler);
        m_server.Options(pattern, handler);
    }
    // httplib picks an ephemeral port and returns a value <= 0 when binding fails.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // The socket already listens; connections queue until the loop accepts them.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    stop();
}

// Gates are released first, so handler threads blocked in Gate::wait return instead of holding the
// shutdown; released gates stay open for later waits.
void FakeServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        for (const auto& gate : m_gates)
            gate->release();
    }
    m_server.stop();
    // The joinable check keeps a second stop, such as the destructor's after an explicit one, from
    // joining twice.
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeServer::route(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(m_mutex);
    // The regex is compiled here, so an invalid pattern throws std::regex_error from route itself.
    m_routes.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

void FakeServer::script(const std::string& method, const std::string& path, FakeResponse response) {
    std::lock_guard lock(m_mutex);
    // The key is the method and the raw path without the query, since handle cuts the query off
    // before answerFor looks the key up.
    m_scripted[{method, path}].push_back(std::move(response));
}

std::size_t FakeServer::scriptedLeft(const std::string& method, const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_scripted.find({method, path});
    return it == m_scripted.end() ? 0 : it->second.size();
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::size_t FakeServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_log.size();
}

std::vector<std::string> FakeServer::lines() const {
    std::vector<std::string> result;
    for (const auto& request : requests())
        result.push_back(request.line());
    return result;
}

void FakeServer::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

// Only '%' followed by two hex digits is decoded, and '+' stays as it is: "a%2Fb" becomes "a/b",
// and "100%" or "%zz" pass through unchanged.
std::string FakeServer::decode(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            result.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

FakeResponse FakeServer::answerFor(const RecordedRequest& request) {
    Handler handler;
    std::vector<std::string> captures;
    {
        std::lock_guard lock(m_mutex);
        auto scripted = m_scripted.find({request.method, request.path});
        // A queue stays in the map once drained, so emptiness is checked; the request then falls
        // through to the routes.
        if (scripted != m_scripted.end() && !scripted->second.empty()) {
            FakeResponse response = std::move(scripted->second.front());
            scripted->second.pop_front();
            return response;
        }
        // Reverse order makes the newest route win; regex_match must cover the whole path.
        for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route) {
            std::smatch match;
            if (route->method == request.method &&
                std::regex_match(request.path, match, route->pattern)) {
                // Group 0 is the whole path and is skipped; a group that did not take part gives
                // an empty string.
                for (std::size_t i = 1; i < match.size(); ++i)
                    captures.push_back(match[i].str());
                // The handler is copied so it can run after the lock is released, even if routes
                // are added meanwhile.
                handler = route->handler;
                break;
            }
        }
    }
    if (!handler)
        return FakeResponse::error(404, "not_found", "No such route.");
    try {
        // An exception from a handler becomes a 500 answer with the code "fake_failure" and the
        // exception's message.
        return handler(request, captures);
    } catch (const std::exception& error) {
        return FakeResponse::error(500, "fake_failure", error.what());
    }
}

void FakeServer::handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    const std::size_t question = request.target.find('?');
    // With no '?', find returns npos and substr keeps the whole target as the path.
    recorded.path = request.target.substr(0, question);
    if (question != std::string::npos)
        recorded.query = request.target.substr(question + 1);
    recorded.headers = request.headers;
    // httplib adds these for its own bookkeeping; they were not sent.
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
        recorded.headers.erase(added);
    recorded.body = request.body;
    {
        std::lock_guard lock(m_mutex);
        // The request is logged before its answer is chosen, so tests see requests that are still
        // gated, delayed or dropped.
        m_log.push_back(recorded);
    }

    FakeResponse answer = answerFor(recorded);
    if (answer.gate) {
        {
            std::lock_guard lock(m_mutex);
            // The gate is recorded so that stop can release it.
            m_gates.push_back(answer.gate);
        }
        answer.gate->wait();
    }
    if (answer.delay.count() > 0)
        std::this_thread::sleep_for(answer.delay);

    // The socket is shut down first; the status and the Connection header only settle httplib's
    // own handling, since no bytes can reach the client anymore.
    if (answer.fault == FakeResponse::Fault::dropBeforeAnswer) {
        dropConnection(request);
        response.status = 500;
        response.set_header("Connection", "close");
        return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.headers.emplace(name, value);
    // The length is announced as twice the body, the body is written once at offset 0, and the
    // next call returns false, which ends the write. A 40-byte body announces 80 bytes and
    // delivers 40.
    if (answer.fault == FakeResponse::Fault::dropMidBody) {
        const std::string body = answer.body;
        response.set_content_provider(
            body.size() * 2, answer.contentType,
            [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;
                sink.write(body.data(), body.size());
                return true;
            });
        return;
    }
    if (answer.streamedSize) {
        stream(answer, response);
        return;
    }
    // Empty answers from FakeResponse::empty set no content, leaving the answer without a body.
    if (!answer.body.empty() || !answer.contentType.empty())
        response.set_content(answer.body, answer.contentType);
}

// Writes blocks of the repeated pattern while the client reads them; a client
// that hangs up ends the stream at its next write.
void FakeServer::stream(const FakeResponse& answer, httplib::Response& response) {
    const std::uint64_t size = *answer.streamedSize;
    // An empty pattern falls back to one space; the block holds whole repetitions totalling at
    // least 64 KiB, so a write from offset % period continues the pattern.
    const std::string pattern = answer.body.empty() ? std::string(" ") : answer.body;
    std::string block;
    while (block.size() < 64 * 1024)
        block += pattern;
    const auto write = [this, block, size, period = pattern.size()](std::size_t offset,
                                                                    httplib::DataSink& sink) {
        // For example, with pattern "ab" and offset 5, start is 1 and the write begins with 'b'.
        // With size 100000 and offset 65536, count is min(65536, 34464) = 34464.
        const std::size_t start = offset % period;
        const std::uint64_t count = std::min<std::uint64_t>(
            block.size() - start, size - std::min<std::uint64_t>(offset, size));
        // A failed write means the client has gone; bytes are counted only after they are written.
        if (!sink.write(block.data() + start, static_cast<std::size_t>(count)))
            return false;
        m_streamedBytes += count;
        return true;
    };
    // The counter rises before a provider is set; `ended` lowers it when httplib releases the
    // provider, whether the body finished or was cut off.
    ++m_streamsUnderway;
    const auto ended = [this](bool) {
        --m_streamsUnderway;
    };
    if (answer.announcesLength) {
        response.set_content_provider(
            static_cast<std::size_t>(size), answer.contentType,
            [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return write(offset, sink);
            },
            ended);
        return;
    }
    response.set_chunked_content_provider(
        answer.contentType,
        [write, size](std::size_t offset, httplib::DataSink& sink) {
            // The chunked form has no announced length, so reaching `size` must call done() to
            // send the final chunk.
            if (offset >= size) {
                sink.done();
                return true;
            }
            return write(offset, sink);
        },
        ended);
}

// httplib offers no way to close a connection without answering, so the
// socket is found by its ports and shut down under it.
void FakeServer::dropConnection(const httplib::Request& request) const {
    // Scans this process's descriptors; the entries "." and ".." turn into 0 under atoi and are
    // skipped with the standard descriptors.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // The accepted connection is the socket whose local port is the server's and whose peer
        // port is the client's; the listening socket has no peer, so getpeername fails for it.
        // shutdown, unlike close, leaves the descriptor for httplib to close.
        if (portOf(local) == m_port && portOf(peer) == request.remote_port)
            shutdown(fd, SHUT_RDWR);
    }
    closedir(fds);
}

} // namespace penlow::fake
