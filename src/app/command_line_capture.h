#pragma once

#include "capture/session/capture_session.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace penlow {

class Clock;

/// Records one call from the command line: the end-to-end proof of the
/// recording road. Runs on the main thread.
class CaptureCLI {
public:
    /// Six lines, without a line end after the last.
    static QString usage();

    /// Asked between polls of the wait: true once the operator has
    /// interrupted the capture (Ctrl-C or SIGTERM).
    using InterruptedProbe = std::function<bool()>;

    /// Runs the capture with `arguments` (those after "capture"). Returns
    /// when it succeeded or the usage was asked for; throws PenlowError with
    /// the line to show otherwise, or whatever the API, start or stop threw.
    /// An interrupt ends the recording like the deadline does, then fails.
    static QCoro::Task<void> run(QStringList arguments, CaptureSession::AudioFactory makeAudio,
                                 std::shared_ptr<Clock> clock, InterruptedProbe interrupted);
};

} // namespace penlow
