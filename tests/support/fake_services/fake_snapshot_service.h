#pragma once

#include "fake_services/fake_meet_service.h"

namespace penlow::fake {

/// The meet server's session snapshot of a meeting, read from the meetings
/// model: the host sessions present on the call and the state of its
/// current recording. A test takes a call over by changing the model's host
/// sessions or parts (FakeMeetService::withMeetings).
class FakeSnapshotService {
public:
    FakeSnapshotService(FakeServer& server, FakeMeetService& meet);

private:
    FakeMeetService& m_meet;
};

} // namespace penlow::fake
