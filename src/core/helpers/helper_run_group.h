#pragma once

#include "async/clock.h"

#include <chrono>

namespace penlow {

class HelperProcess;

/// The tool of one helper run, held by whoever started the run so that it
/// can end the run from outside, at once: a run suspended when the program
/// quits is never resumed, so nothing else would stop its tool, which lives
/// in a session of its own and would outlast the program.
class HelperRunGroup {
public:
    HelperRunGroup() = default;
    HelperRunGroup(const HelperRunGroup&) = delete;
    HelperRunGroup& operator=(const HelperRunGroup&) = delete;

    /// Whether the run has a tool that is not yet reaped.
    bool isRunning() const;
    /// Ends the tool and everything in its process group: SIGTERM to the
    /// group, SIGKILL to what is left once the tool has exited or `grace`
    /// has passed, then reaps the tool. Blocks the calling thread meanwhile;
    /// does nothing when no tool runs.
    void end(std::chrono::milliseconds grace);

    /// The run's side: the tool it started, until the run lets it go.
    void attach(HelperProcess* process) { m_process = process; }

private:
    HelperProcess* m_process = nullptr;
};

} // namespace penlow
