#pragma once

#include "fake_services/fake_recording_service.h"

#include <filesystem>

namespace penlow::dev {

/// Keeps the uploaded segments on disk: each completed chunk as
/// "<kind>/<n>.aac" (n counts from 0 per kind, in completion order) and each
/// kind as one playable "<kind>.aac", the chunks concatenated.
class SegmentStore {
public:
    SegmentStore(const fake::FakeRecordingService& recordings, std::filesystem::path folder);

    /// Writes whatever completed since the last call.
    void sync();

private:
    const fake::FakeRecordingService& m_recordings;
    std::filesystem::path m_folder;
    std::size_t m_written = 0;
};

} // namespace penlow::dev
