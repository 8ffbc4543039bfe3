#pragma once

#include "fake_services/fake_meet_service.h"
#include "fake_services/fake_recording_service.h"

namespace penlow::dev {

/// The dev server's own endpoints under "/dev", for scripts and end-to-end
/// tests (never part of a real service):
///   GET  /dev/requests                      every request so far, one "METHOD target" a line
///   POST /dev/faults/storage?status=S&count=N[&depth=D]
///                                           the next N storage PUTs answer S
///                                           (status 0: the connection is dropped),
///                                           with a JSON body nested D levels deep
///   POST /dev/faults/storage-outage?seconds=T  every storage PUT answers 503 for the
///                                           next T seconds
///   POST /dev/faults/meet?method=M&path=P&status=S&count=N
///                                           the next N requests M to the meetings path P
///                                           (below ".../api/v1/meetings", empty for that
///                                           path itself) answer S with a server error body
void addControls(fake::FakeServer& server, fake::FakeMeetService& meet,
                 fake::FakeRecordingService& recordings);

} // namespace penlow::dev
