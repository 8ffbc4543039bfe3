#include "helpers/helper_run_group.h"

#include "helpers/helper_process.h"

#include <cerrno>
#include <csignal>

#include <poll.h>

namespace penlow {

bool HelperRunGroup::isRunning() const {
    return m_process && !m_process->reaped();
}

void HelperRunGroup::end(std::chrono::milliseconds grace) {
    if (!isRunning())
        return;
    m_process->signalGroup(SIGTERM);
    // The tool's exit makes its descriptor readable; what it started may
    // still run, and goes with the group below.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    pollfd exit{m_process->exitFd(), POLLIN, 0};
    while (!m_process->exited()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (::poll(&exit, 1, int(left.count())) < 0 && errno != EINTR))
            break;
    }
    // Before the reap: while the tool is unreaped its group id names no one
    // else's processes.
    m_process->signalGroup(SIGKILL);
    m_process->reap();
}

} // namespace penlow
