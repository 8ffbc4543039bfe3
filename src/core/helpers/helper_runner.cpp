#include "helpers/helper_runner.h"

#include "async/cancellation.h"
#include "async/wakeup.h"
#include "base/error.h"
#include "helpers/helper_process.h"
#include "helpers/helpers_log.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <memory>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace penlow {

namespace {

// What the notifiers and the stop watch share with the run. Shared, because
// the watch may still be suspended on the clock when an abandoned run's
// frame is gone.
struct RunState {
    pid_t pid = 0;
    QByteArray stdoutChunk; // read, not yet taken by the run
    QByteArray stderr;
    bool stdoutEnded = false;
    bool stderrEnded = false;
    bool exited = false;
    bool stopping = false;
    bool timedOut = false;
    bool killed = false; // SIGKILL sent: the pipes are no longer waited for
    bool ended = false;  // the run is done with the group; never signal it again
    std::optional<Wakeup> waiter;

    void notify() {
        if (waiter)
            waiter->wake();
    }
    void signalGroup(int signal) const {
        if (!ended)
            ::kill(-pid, signal);
    }
};

// Appends what `fd` holds now; false once it is at its end (or unreadable).
bool drain(int fd, QByteArray& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Stops the group when the time is up or the run asks for it (`interrupt`):
// SIGTERM first, SIGKILL after the grace period.
QCoro::Task<void> watch(Clock* clock, Duration timeout, CancellationToken interrupt,
                        CancellationToken finish, std::shared_ptr<RunState> state) {
    try {
        co_await clock->sleep(timeout, interrupt);
        if (!state->ended)
            state->timedOut = true;
    } catch (const CancellationError&) {
    }
    if (state->ended)
        co_return;
    state->signalGroup(SIGTERM);
    try {
        co_await clock->sleep(helperStopGrace, finish);
    } catch (const CancellationError&) {
        co_return;
    }
    if (state->ended)
        co_return;
    state->signalGroup(SIGKILL);
    state->killed = true;
    state->notify();
}

// Ends the watch however the run ends, also when its frame is destroyed.
class RunEnd {
public:
    explicit RunEnd(std::shared_ptr<RunState> state)
        : m_state(std::move(state)) {}
    ~RunEnd() { end(); }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

    CancellationToken interrupt() const { return m_interrupt.token(); }
    CancellationToken finish() const { return m_finish.token(); }
    void stop() {
        if (m_state->stopping)
            return;
        m_state->stopping = true;
        m_interrupt.cancel();
    }
    void end() {
        m_state->ended = true;
        m_interrupt.cancel();
        m_finish.cancel();
    }

private:
    std::shared_ptr<RunState> m_state;
    CancellationSource m_interrupt;
    CancellationSource m_finish;
};

QString timeoutText(Duration timeout) {
    return QStringLiteral("%1 seconds").arg(qRound64(toSeconds(timeout)));
}

} // namespace

QCoro::Task<HelperOutput> runHelperProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, Clock& clock,
                                           Duration timeout, HelperLineSink lineSink) {
    HelperProcess process(program, arguments, environment);
    auto state = std::make_shared<RunState>();
    state->pid = process.pid();

    // Notifiers fire only while this frame is suspended, so the references
    // they hold stay valid; each is disabled once it has nothing more to say.
    QSocketNotifier stdoutNotifier(process.stdoutFd(), QSocketNotifier::Read);
    QSocketNotifier stderrNotifier(process.stderrFd(), QSocketNotifier::Read);
    QSocketNotifier exitNotifier(process.exitFd(), QSocketNotifier::Read);
    QObject::connect(&stdoutNotifier, &QSocketNotifier::activated, &stdoutNotifier,
                     [&process, &stdoutNotifier, state] {
                         if (!drain(process.stdoutFd(), state->stdoutChunk))
                             state->stdoutEnded = true;
                         // Reading pauses until the run has handed on this chunk.
                         stdoutNotifier.setEnabled(false);
                         state->notify();
                     });
    QObject::connect(&stderrNotifier, &QSocketNotifier::activated, &stderrNotifier,
                     [&process, &stderrNotifier, state] {
                         if (drain(process.stderrFd(), state->stderr))
                             return;
                         state->stderrEnded = true;
                         stderrNotifier.setEnabled(false);
                         state->notify();
                     });
    QObject::connect(&exitNotifier, &QSocketNotifier::activated, &exitNotifier,
                     [&process, &exitNotifier, state] {
                         if (!process.exited())
                             return;
                         state->exited = true;
                         exitNotifier.setEnabled(false);
                         state->notify();
                     });

    RunEnd runEnd(state);
    auto stopWatch = watch(&clock, timeout, runEnd.interrupt(), runEnd.finish(), state);

    QByteArray stdoutBytes;
    QByteArray pendingLine;
    std::exception_ptr sinkError;
    for (;;) {
        Wakeup wakeup;
        state->waiter = wakeup;
        std::optional<QByteArray> line;
        if (!state->stdoutChunk.isEmpty()) {
            const QByteArray chunk = std::exchange(state->stdoutChunk, {});
            if (sinkError)
                continue; // the rest of the output is dropped
            stdoutBytes += chunk;
            if (!lineSink)
                continue;
            pendingLine += chunk;
        }
        if (lineSink && !sinkError) {
            const qsizetype feed = pendingLine.indexOf('\n');
            if (feed >= 0) {
                line = pendingLine.left(feed);
                pendingLine.remove(0, feed + 1);
            } else if (state->stdoutEnded && !pendingLine.isEmpty()) {
                line = std::exchange(pendingLine, {});
            }
        }
        if (line) {
            try {
                co_await lineSink(QString::fromUtf8(*line));
            } catch (...) {
                sinkError = std::current_exception();
                runEnd.stop();
            }
            continue;
        }
        const bool pipesDone = (state->stdoutEnded && state->stderrEnded) || state->killed;
        if (pipesDone && state->exited)
            break;
        if (!state->stdoutEnded && !state->killed)
            stdoutNotifier.setEnabled(true);
        co_await wakeup;
    }

    runEnd.end();
    co_await std::move(stopWatch);
    const int exitCode = process.reap();
    if (sinkError)
        std::rethrow_exception(sinkError);
    if (state->timedOut) {
        const QString name = QFileInfo(program).fileName();
        qCWarning(helpersLog, "helper %s timed out after %s and was stopped", qUtf8Printable(name),
                  qUtf8Printable(timeoutText(timeout)));
        throw PenlowError(QStringLiteral("The helper tool %1 did not finish within %2 and was "
                                         "stopped — try again, and update the helpers if it "
                                         "keeps happening.")
                              .arg(name, timeoutText(timeout)));
    }
    co_return HelperOutput{QString::fromUtf8(stdoutBytes), QString::fromUtf8(state->stderr),
                           exitCode};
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
