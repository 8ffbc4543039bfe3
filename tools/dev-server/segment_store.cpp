/*
 * Copies the chunks the recording service has completed into a folder, once each, as sync() is
 * called repeatedly. m_written counts how many entries of completions() are already on disk, so
 * each call writes only the entries past that count. Per-kind numbering is rebuilt from the whole
 * list on every call.
 */
#include "segment_store.h"

#include <fstream>
#include <map>

namespace penlow::dev {

SegmentStore::SegmentStore(const fake::FakeRecordingService& recordings,
                           std::filesystem::path folder)
    : m_recordings(recordings)
    , m_folder(std::move(folder)) {
    // Creates the root folder, with any missing parents, as soon as the store is built.
    std::filesystem::create_directories(m_folder);
}

void SegmentStore::sync() {
    const auto completed = m_recordings.completions();
    // Returns early when nothing has completed since the last call.
    if (completed.size() == m_written)
        return;
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < completed.size(); ++i) {
        const auto& chunk = completed[i];
        // Counted for every chunk, even those already written, so a new chunk keeps its kind's
        // numbering: with audio, video, audio and m_written 2, the third chunk gets index 1 and
        // becomes audio/1.aac.
        const int index = counts[chunk.kind]++;
        if (i < m_written)
            continue;
        std::filesystem::create_directories(m_folder / chunk.kind);
        std::ofstream segment(m_folder / chunk.kind / (std::to_string(index) + ".aac"),
                              std::ios::binary | std::ios::trunc);
        segment.write(chunk.bytes.data(), static_cast<std::streamsize>(chunk.bytes.size()));
        // Opened in append mode, so each new chunk extends <kind>.aac after the bytes already
        // there.
        std::ofstream whole(m_folder / (chunk.kind + ".aac"), std::ios::binary | std::ios::app);
        whole.write(chunk.bytes.data(), static_cast<std::streamsize>(chunk.bytes.size()));
    }
    m_written = completed.size();
}

} // namespace penlow::dev
