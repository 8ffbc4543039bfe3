// penlow-dev-server: the meet, auth, notification and storage services the
// tests fake, as one program on loopback for the demo and the end-to-end tests.
#include "dev_controls.h"
#include "segment_store.h"

#include "fake_services/fake_auth_service.h"
#include "fake_services/fake_meet_service.h"
#include "fake_services/fake_notify_service.h"
#include "fake_services/fake_recording_service.h"
#include "fake_services/fake_snapshot_service.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

// Written by the signal handler and read by the main loop; a volatile sig_atomic_t is the object
// type the C and C++ standards let a handler store to.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag; the final sync and return happen on the main thread once the loop sees it.
void requestStop(int) {
    stopRequested = 1;
}

const char usage[] =
    "usage: penlow-dev-server [--token TOKEN] [--store DIR] [--feed-version VERSION]\n"
    "Serves the meet API under http://127.0.0.1:<port>/meet, the device-code sign-in under\n"
    "/v1/auth/device, the notification feed under /v1/notify/feed and presigned storage\n"
    "under /storage, until SIGINT or SIGTERM.\n"
    "--token  the member session the meet API and the feed accept (default\n"
    "         cses_dev-member-token)\n"
    "--store  folder for uploaded segments: <kind>/<n>.aac and one <kind>.aac per channel\n"
    "--feed-version  the version the update feed /update/feed.json offers (default 99.0.0)\n"
    "Prints \"penlow-dev-server listening on 127.0.0.1:<port>\" first. Faults and the request\n"
    "log are under /dev (see dev_controls.h).\n";

} // namespace

int main(int argc, char** argv) {
    std::string token = "cses_dev-member-token";
    std::optional<std::string> store;
    std::string feedVersion = "99.0.0";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            return 0;
        }
        // For --store, emplace() creates the optional's string and returns a reference, so the
        // next argument is assigned into it; for --token it goes into token. Repeating an option
        // keeps the last value, and a trailing option with no value falls through to the error.
        if ((option == "--token" || option == "--store") && i + 1 < argc) {
            (option == "--token" ? token : store.emplace()) = argv[++i];
            continue;
        }
        if (option == "--feed-version" && i + 1 < argc) {
            feedVersion = argv[++i];
            continue;
        }
        // Exit status 2 for any argument that is not a recognised option followed by its value,
        // positional arguments included.
        std::cerr << "penlow-dev-server: unknown or incomplete option " << option << "\n" << usage;
        return 2;
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    penlow::fake::FakeServer server;
    penlow::fake::FakeMeetService meet(server, "/meet", token);
    // The recording and snapshot services take the meet service, so meet is constructed before
    // them.
    penlow::fake::FakeRecordingService recordings(server, meet);
    penlow::fake::FakeSnapshotService snapshots(server, meet);
    penlow::fake::FakeAuthService auth(server);
    // The feed the signed-in application polls; it starts empty.
    penlow::fake::FakeNotifyService notify(server, "", token);
    // A member who approves every sign-in at the first poll.
    auth.setSession({token, "member@example.com", 86400});
    auth.script(std::vector<penlow::fake::FakeAuthService::Step>(
        1000, penlow::fake::FakeAuthService::Step::approve));
    penlow::dev::addControls(server, meet, recordings);
    // The update feed a build configured with this server's feed address reads.
    server.route("GET", "/update/feed.json", [feedVersion](const auto&, const auto&) {
        return penlow::fake::FakeResponse::json(
            200, {{"version", feedVersion}, {"download_page", "https://corvane.com/download"}});
    });

    // Built only when --store was given; without it, the loop below writes nothing to disk.
    std::optional<penlow::dev::SegmentStore> segments;
    if (store)
        segments.emplace(recordings, *store);

    std::printf("penlow-dev-server listening on 127.0.0.1:%d\n", server.port());
    std::printf("meet address: %s\nmember session: %s\n", meet.baseURL().c_str(), token.c_str());
    // Flushed at once, because stdout is fully buffered when it is a pipe and these lines could
    // otherwise stay unsent while the loop runs.
    std::fflush(stdout);

    // Checks the stop flag every 100 ms and writes newly completed segments on each turn.
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (segments)
            segments->sync();
    }
    // One last sync after the stop, so chunks that completed since the previous turn are still
    // written.
    if (segments)
        segments->sync();
    return 0;
}
