#pragma once

#include "async/clock.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace penlow {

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

/// Long enough for the slowest real helper command; a run that takes longer
/// is taken to hang and is stopped.
inline constexpr Duration helperTimeout = std::chrono::seconds(120);

/// Runs `program` once as a child process in its own session: standard input
/// is the null device, both output pipes are drained as data arrives, and the
/// environment is exactly `environment`. When the run outlasts `timeout` on
/// `clock`, the tool's whole process group is killed and PenlowError says so.
/// Needs an event loop on the calling thread; `clock` must outlive the call.
QCoro::Task<HelperOutput> runHelperProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, Clock& clock,
                                           Duration timeout = helperTimeout);

/// A runner for one tool that keeps `program` and `environment` for every
/// call, so later changes of the application's environment do not reach its
/// children. Calls are independent and may overlap.
HelperRunner makeHelperRunner(QString program, QProcessEnvironment environment, Clock& clock,
                              Duration timeout = helperTimeout);

} // namespace penlow
