#pragma once

#include "async/cancellation.h"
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
    /// Reads the member session token that "--token -" sends through
    /// standard input, where no other user of the machine can see it.
    using StandardInput = std::function<QString()>;

    /// Six lines, without a line end after the last.
    static QString usage();

    /// Runs the capture with `arguments` (those after "capture"). Returns
    /// when it succeeded or the usage was asked for; throws PenlowError with
    /// the line to show otherwise, or whatever the API, start or stop threw.
    /// `interruption` is cancelled once the operator interrupts the capture
    /// (Ctrl-C or SIGTERM): that ends the recording like the deadline does,
    /// then fails. "--token -" takes the token from `standardInput`; an
    /// empty one fails like a missing one.
    static QCoro::Task<void> run(QStringList arguments, CaptureSession::AudioFactory makeAudio,
                                 std::shared_ptr<Clock> clock, CancellationToken interruption,
                                 StandardInput standardInput);
};

} // namespace penlow
