#include "helpers/helper_runner.h"

#include "async/cancellation.h"
#include "async/wakeup.h"
#include "base/error.h"
#include "helpers/helper_process.h"
#include "helpers/helper_run_group.h"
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
    HelperProcess* process = nullptr; // valid while not `ended`
    QByteArray stdoutChunk;           // read, not yet taken by the run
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
    // A tool someone else ended and reaped is never signalled again.
    void signalGroup(int signal) const {
        if (!ended)
            process->signalGroup(signal);
    }
    bool pipesDone() const { return (stdoutEnded && stderrEnded) || killed; }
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

// The child's two pipes and its exit, turned into the run's state. The
// notifiers fire only while the run is suspended, so the process they read
// is alive; each is disabled once it has nothing more to say.
class ChildWatch {
public:
    ChildWatch(HelperProcess& process, const std::shared_ptr<RunState>& state)
        : m_stdout(process.stdoutFd(), QSocketNotifier::Read)
        , m_stderr(process.stderrFd(), QSocketNotifier::Read)
        , m_exit(process.exitFd(), QSocketNotifier::Read) {
        QObject::connect(&m_stdout, &QSocketNotifier::activated, &m_stdout,
                         [this, &process, state] {
                             if (!drain(process.stdoutFd(), state->stdoutChunk))
                                 state->stdoutEnded = true;
                             // Reading pauses until the run has handed on this chunk.
                             m_stdout.setEnabled(false);
                             state->notify();
                         });
        QObject::connect(&m_stderr, &QSocketNotifier::activated, &m_stderr,
                         [this, &process, state] {
                             if (drain(process.stderrFd(), state->stderr))
                                 return;
                             state->stderrEnded = true;
                             m_stderr.setEnabled(false);
                             state->notify();
                         });
        QObject::connect(&m_exit, &QSocketNotifier::activated, &m_exit, [this, &process, state] {
            if (!process.exited())
                return;
            state->exited = true;
            m_exit.setEnabled(false);
            state->notify();
        });
    }
    /// Reads standard output again once the run has taken the last chunk.
    void resumeStdout() { m_stdout.setEnabled(true); }

private:
    QSocketNotifier m_stdout;
    QSocketNotifier m_stderr;
    QSocketNotifier m_exit;
};

// Cuts standard output into the sink's lines at LF bytes.
class LineCutter {
public:
    void add(const QByteArray& chunk) { m_pending += chunk; }
    /// The next whole line; at the end of the output, the unterminated rest.
    std::optional<QByteArray> next(bool outputEnded) {
        const qsizetype feed = m_pending.indexOf('\n');
        if (feed >= 0) {
            QByteArray line = m_pending.left(feed);
            m_pending.remove(0, feed + 1);
            return line;
        }
        if (outputEnded && !m_pending.isEmpty())
            return std::exchange(m_pending, {});
        return std::nullopt;
    }

private:
    QByteArray m_pending;
};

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

// Ends the watch however the run ends, also when its frame is destroyed,
// and lets the caller's hold on the tool go.
class RunEnd {
public:
    RunEnd(std::shared_ptr<RunState> state, std::shared_ptr<HelperRunGroup> group)
        : m_state(std::move(state))
        , m_group(std::move(group)) {
        if (m_group)
            m_group->attach(m_state->process);
    }
    ~RunEnd() {
        end();
        if (m_group)
            m_group->attach(nullptr);
    }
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
    std::shared_ptr<HelperRunGroup> m_group;
    CancellationSource m_interrupt;
    CancellationSource m_finish;
};

QString timeoutText(Duration timeout) {
    return QStringLiteral("%1 seconds").arg(qRound64(toSeconds(timeout)));
}

[[noreturn]] void throwTimedOut(const QString& program, Duration timeout) {
    const QString name = QFileInfo(program).fileName();
    qCWarning(helpersLog, "helper %s timed out after %s and was stopped", qUtf8Printable(name),
              qUtf8Printable(timeoutText(timeout)));
    throw PenlowError(QStringLiteral("The helper tool %1 did not finish within %2 and was "
                                     "stopped — try again, and update the helpers if it "
                                     "keeps happening.")
                          .arg(name, timeoutText(timeout)));
}

} // namespace

QCoro::Task<HelperOutput> runHelperProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, Clock& clock,
                                           Duration timeout, HelperLineSink lineSink,
                                           std::shared_ptr<HelperRunGroup> group) {
    HelperProcess process(program, arguments, environment);
    auto state = std::make_shared<RunState>();
    state->process = &process;
    ChildWatch child(process, state);
    RunEnd runEnd(state, std::move(group));
    auto stopWatch = watch(&clock, timeout, runEnd.interrupt(), runEnd.finish(), state);

    QByteArray stdoutBytes;
    LineCutter lines;
    std::exception_ptr sinkError;
    for (;;) {
        Wakeup wakeup;
        state->waiter = wakeup;
        // Once the sink has failed, the rest of the output is dropped.
        if (!state->stdoutChunk.isEmpty() && !sinkError) {
            stdoutBytes += state->stdoutChunk;
            if (lineSink)
                lines.add(state->stdoutChunk);
        }
        state->stdoutChunk.clear();
        if (const auto line =
                lineSink && !sinkError ? lines.next(state->stdoutEnded) : std::nullopt) {
            try {
                co_await lineSink(QString::fromUtf8(*line));
            } catch (...) {
                sinkError = std::current_exception();
                runEnd.stop();
            }
            continue;
        }
        if (state->pipesDone() && state->exited)
            break;
        if (!state->stdoutEnded && !state->killed)
            child.resumeStdout();
        co_await wakeup;
    }

    runEnd.end();
    co_await std::move(stopWatch);
    const int exitCode = process.reap();
    if (sinkError)
        std::rethrow_exception(sinkError);
    if (state->timedOut)
        throwTimedOut(program, timeout);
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
