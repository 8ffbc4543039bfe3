#pragma once

#include "async/clock.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace penlow {

class HelperRunGroup;

/// What one run of a helper tool left behind.
struct HelperOutput {
    /// The whole standard output, decoded as UTF-8 (invalid bytes replaced).
    QString stdout;
    /// The whole standard error, decoded as UTF-8 (invalid bytes replaced).
    QString stderr;
    /// The exit status; a tool ended by a signal reports 128 + the signal
    /// number, so a crash never reads as success.
    qint32 exitCode = 0;

    bool operator==(const HelperOutput&) const = default;
};

/// Runs one helper tool with an argument list (the tool's name is not part of
/// it) and hands back its output. A non-zero exit is a result, not an error;
/// a tool that cannot be started or does not finish in time throws
/// PenlowError. Tool clients are given one of these, so tests can hand in
/// canned output instead of a process.
using HelperRunner = std::function<QCoro::Task<HelperOutput>(QStringList arguments)>;

/// Receives one line of a tool's standard output while the tool runs, without
/// its line feed. The next line waits until the returned task has finished;
/// a sink that throws stops the tool.
using HelperLineSink = std::function<QCoro::Task<void>(QString line)>;

/// Long enough for the slowest real helper command; a run that takes longer
/// is taken to hang and is stopped.
inline constexpr Duration helperTimeout = std::chrono::seconds(120);
/// How long a tool asked to stop with SIGTERM has before SIGKILL.
inline constexpr Duration helperStopGrace = std::chrono::seconds(5);

/// Runs `program` (a path) once as a child process in its own session:
/// standard input is the null device, the environment is exactly
/// `environment`, and no descriptor of the application reaches it. Both
/// output pipes are read to their end, so what a background child of the tool
/// writes after the tool itself has exited is kept; the run ends when both
/// pipes are at their end and the tool has exited.
///
/// With a `lineSink`, standard output is cut into lines at LF bytes (a CR
/// stays in the line; an unterminated last line is delivered at the end),
/// each decoded as UTF-8 and awaited before more output is read. When the
/// sink throws, the tool's process group gets SIGTERM, then SIGKILL after
/// `helperStopGrace`, and the sink's error is rethrown once the tool has
/// exited.
///
/// When the run outlasts `timeout` on `clock`, the group is stopped the same
/// way and PenlowError says so. Needs an event loop on the calling thread;
/// `clock` must outlive the call.
///
/// A `group` holds the tool while it runs, so that the caller can end it
/// from outside the run (see HelperRunGroup).
QCoro::Task<HelperOutput> runHelperProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, Clock& clock,
                                           Duration timeout = helperTimeout,
                                           HelperLineSink lineSink = {},
                                           std::shared_ptr<HelperRunGroup> group = {});

/// A runner for one tool that keeps `program` and `environment` for every
/// call, so later changes of the application's environment do not reach its
/// children. Calls are independent and may overlap.
HelperRunner makeHelperRunner(QString program, QProcessEnvironment environment, Clock& clock,
                              Duration timeout = helperTimeout);

} // namespace penlow
