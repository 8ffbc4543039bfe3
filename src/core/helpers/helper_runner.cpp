#include "helpers/helper_runner.h"

#include "async/cancellation.h"
#include "async/wakeup.h"
#include "base/error.h"
#include "helpers/helpers_log.h"

#include <QFileInfo>
#include <QProcess>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace penlow {

namespace {

struct RunState {
    pid_t pid = 0;
    bool finished = false;
    bool timedOut = false;
};

/// Kills the tool's process group once `timeout` has passed, unless the run
/// ended first (then `token` is cancelled and the watch ends quietly).
QCoro::Task<void> watchForHang(Clock* clock, Duration timeout, CancellationToken token,
                               std::shared_ptr<RunState> state) {
    try {
        co_await clock->sleep(timeout, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (state->finished || state->pid <= 0)
        co_return;
    state->timedOut = true;
    // The tool leads its own session, so this reaches every process it started.
    ::kill(-state->pid, SIGKILL);
}

/// A caller that abandons the run must not leave the tool's group behind.
class GroupReaper {
public:
    GroupReaper(const QProcess& process, std::shared_ptr<RunState> state)
        : m_process(process)
        , m_state(std::move(state)) {}
    ~GroupReaper() {
        if (!m_state->finished && m_state->pid > 0 && m_process.state() != QProcess::NotRunning)
            ::kill(-m_state->pid, SIGKILL);
        m_state->finished = true;
    }
    GroupReaper(const GroupReaper&) = delete;
    GroupReaper& operator=(const GroupReaper&) = delete;

private:
    const QProcess& m_process;
    std::shared_ptr<RunState> m_state;
};

QString timeoutText(Duration timeout) {
    return QStringLiteral("%1 seconds").arg(qRound64(toSeconds(timeout)));
}

} // namespace

QCoro::Task<HelperOutput> runHelperProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, Clock& clock,
                                           Duration timeout) {
    auto state = std::make_shared<RunState>();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own makes the tool the leader of a process group that
    // a time-out can kill whole, grandchildren included.
    process.setChildProcessModifier([] { ::setsid(); });

    Wakeup started;
    Wakeup finished;
    QString launchError;
    // Wakeups resume through the event loop, never inside QProcess's own
    // signal emission, so the coroutine may destroy the process freely.
    QObject::connect(&process, &QProcess::started, [started]() mutable { started.wake(); });
    QObject::connect(&process, &QProcess::errorOccurred,
                     [&process, &launchError, started](QProcess::ProcessError error) mutable {
                         if (error != QProcess::FailedToStart)
                             return;
                         launchError = process.errorString();
                         started.wake();
                     });
    QObject::connect(&process, &QProcess::finished, [state, finished]() mutable {
        state->finished = true;
        finished.wake();
    });
    GroupReaper reaper(process, state);

    process.start();
    co_await started;
    if (!launchError.isNull()) {
        throw PenlowError(QStringLiteral("The helper tool %1 could not be started (%2).")
                              .arg(program, launchError));
    }
    state->pid = static_cast<pid_t>(process.processId());

    CancellationSource stopWatch;
    auto watch = watchForHang(&clock, timeout, stopWatch.token(), state);
    co_await finished;
    stopWatch.cancel();
    co_await std::move(watch);

    if (state->timedOut) {
        const QString name = QFileInfo(program).fileName();
        qCWarning(helpersLog, "helper %s timed out after %s and was killed", qUtf8Printable(name),
                  qUtf8Printable(timeoutText(timeout)));
        throw PenlowError(QStringLiteral("The helper tool %1 did not finish within %2 and was "
                                         "stopped — try again, and update the helpers if it "
                                         "keeps happening.")
                              .arg(name, timeoutText(timeout)));
    }

    HelperOutput output;
    output.stdout = QString::fromUtf8(process.readAllStandardOutput());
    output.stderr = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::CrashExit) {
        // Qt reports the signal number; the shell's 128 + signal keeps it
        // apart from ordinary exit codes and never 0.
        output.exitCode = 128 + std::max(process.exitCode(), 0);
    } else {
        output.exitCode = process.exitCode();
    }
    co_return output;
}

HelperRunner makeHelperRunner(QString program, QProcessEnvironment environment, Clock& clock,
                              Duration timeout) {
    Clock* clockPointer = &clock;
    return [program = std::move(program), environment = std::move(environment), clockPointer,
            timeout](QStringList arguments) {
        return runHelperProcess(program, std::move(arguments), environment, *clockPointer, timeout);
    };
}

} // namespace penlow
