/*
 * Registers the dev server's control routes: one lists the requests recorded so far, and the
 * others script failures into the fake storage and meeting services. number reads query
 * parameters, falling back to a default when one is absent and giving -1 when it cannot be parsed.
 * Each handler therefore answers 400 for any negative value. The handlers capture the server and
 * the services by reference, so these must outlive the server's routing.
 */
#include "dev_controls.h"

#include <chrono>

namespace penlow::dev {

namespace {
using fake::FakeResponse;

// std::stoi reads a leading integer, so "12x" gives 12. Text with no leading digits, or beyond the
// range of int, throws and becomes -1, the same as an explicit negative, which every caller
// refuses.
int number(const fake::RecordedRequest& request, const std::string& name, int fallback) {
    const std::string text = request.queryItem(name);
    if (text.empty())
        return fallback;
    try {
        return std::stoi(text);
    } catch (...) {
        return -1;
    }
}

// Status 0 drops the connection instead of answering. 401 and 403 get a session-expired body, and
// any other status gets a generic unavailable body, so fault(500) answers 500 with injected_fault.
FakeResponse fault(int status) {
    if (status == 0)
        return FakeResponse::dropped();
    if (status == 401 || status == 403)
        return FakeResponse::error(status, "session_expired", "Your session has expired.");
    return FakeResponse::error(status, "injected_fault", "The service is unavailable.");
}

FakeResponse badRequest(const std::string& message) {
    return FakeResponse::error(400, "bad_request", message);
}
} // namespace

void addControls(fake::FakeServer& server, fake::FakeMeetService& meet,
                 fake::FakeRecordingService& recordings) {
    server.route("GET", "/dev/requests", [&server](const fake::RecordedRequest&, const auto&) {
        // Paths beginning with /dev/ are left out (rfind at position 0 is a prefix test), so the
        // listing shows only traffic to the fake services.
        std::string lines;
        for (const auto& request : server.requests())
            if (request.path.rfind("/dev/", 0) != 0)
                lines += request.line() + "\n";
        return FakeResponse::text(200, lines);
    });
    server.route("POST", "/dev/faults/storage",
                 [&recordings](const fake::RecordedRequest& request, const auto&) {
                     const int status = number(request, "status", 503);
                     const int count = number(request, "count", 1);
                     const int depth = number(request, "depth", 0);
                     if (status < 0 || count < 0 || depth < 0)
                         return badRequest("status, count and depth must be numbers");
                     // Depth D gives D opening and then D closing brackets, so depth 3 sends
                     // [[[]]] as JSON; depth 0 sends the plain text refused.
                     const FakeResponse refusal =
                         depth > 0
                             ? FakeResponse::text(status,
                                                  std::string(depth, '[') + std::string(depth, ']'),
                                                  "application/json")
                             : FakeResponse::text(status, "refused");
                     // Status 0 scripts dropped connections instead of the refusal built above,
                     // once per count; a count of 0 scripts nothing and still answers 204.
                     for (int i = 0; i < count; ++i)
                         recordings.scriptPut(status == 0 ? FakeResponse::dropped() : refusal);
                     return FakeResponse::empty(204);
                 });
    server.route("POST", "/dev/faults/storage-outage",
                 [&recordings](const fake::RecordedRequest& request, const auto&) {
                     const int seconds = number(request, "seconds", 30);
                     if (seconds < 0)
                         return badRequest("seconds must be a number");
                     // Measured on the steady clock, so changes to the wall clock neither shorten
                     // nor extend the outage; 0 seconds sets the end to now.
                     recordings.refuseStorageUntil(std::chrono::steady_clock::now() +
                                                   std::chrono::seconds(seconds));
                     return FakeResponse::empty(204);
                 });
    server.route("POST", "/dev/faults/meet",
                 [&server, &meet](const fake::RecordedRequest& request, const auto&) {
                     const std::string method = request.queryItem("method");
                     const std::string path = request.queryItem("path");
                     const int status = number(request, "status", 500);
                     const int count = number(request, "count", 1);
                     // An empty path is the meetings path itself (the creation).
                     if (method.empty() || (!path.empty() && path[0] != '/') || status < 0 ||
                         count < 0)
                         return badRequest("method, path (empty or from /), status and count "
                                           "are needed");
                     // Each fault is scripted on the full path, the meetings root with the suffix
                     // appended: path /abc under root R targets R/abc, and an empty path targets R
                     // itself.
                     for (int i = 0; i < count; ++i)
                         server.script(method, meet.root() + path, fault(status));
                     return FakeResponse::empty(204);
                 });
}

} // namespace penlow::dev
