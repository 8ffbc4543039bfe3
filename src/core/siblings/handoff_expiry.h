#pragma once

#include "async/task_handle.h"

#include <QString>

#include <memory>
#include <optional>

namespace penlow {

class Clock;

/// Removes the session hand-off files under one folder as their maximum age
/// passes, while the app runs: a file no sibling picked up must not keep the
/// member's token until the next start. It waits only while such a file
/// exists; at rest nothing runs.
class HandoffExpiry {
public:
    HandoffExpiry(QString root, std::shared_ptr<Clock> clock);
    /// Stops the wait; the files stay for the next start's sweep.
    ~HandoffExpiry();
    HandoffExpiry(const HandoffExpiry&) = delete;
    HandoffExpiry& operator=(const HandoffExpiry&) = delete;

    /// Removes the files past their age and, while others remain, waits for
    /// the next one's end. Call it after each write; while a wait runs it
    /// changes nothing (the wait looks again when it wakes).
    void watch();
    /// Whether a wait runs.
    bool isWaiting() const;

private:
    QString m_root;
    std::shared_ptr<Clock> m_clock;
    std::optional<TaskHandle<void>> m_wait;
};

} // namespace penlow
