/*
 * Runs the onboarding helper for the model and turns its output into the model's properties.
 * refresh decides whether to read. It checks the busy flag and a 30-second window measured on the
 * continuous clock. read then runs "status --json" and decodes it. When the supervisor is not
 * loaded and the reading gives no detail, read also runs a plain "status" and takes its first
 * non-empty line. restart runs "restart <slug>" and then forces a refresh. Each coroutine holds a
 * QPointer to the model and stops touching it once the model is gone after an await.
 */
#include "infra/infra_model.h"

#include "base/error.h"
#include "helpers/helper_text.h"

#include <QPointer>

namespace penlow {

namespace {

// An unforced refresh does nothing when the last read ended less than this long ago.
constexpr auto freshness = std::chrono::seconds(30);
// How often a forced refresh checks whether the running read or restart has finished.
constexpr auto waitingStep = std::chrono::milliseconds(50);

// Whitespace alone counts as saying nothing.
bool visible(const QString& text) {
    return !text.trimmed().isEmpty();
}

// Built outside the coroutines: GCC 12 cannot put QStringLiteral into a
// braced list inside a coroutine body.
QStringList readingArguments() {
    return {QStringLiteral("status"), QStringLiteral("--json")};
}
QStringList plainStatusArguments() {
    return {QStringLiteral("status")};
}
QStringList restartArguments(const QString& slug) {
    return {QStringLiteral("restart"), slug};
}

// What a run that exited non-zero has to say: never an empty text.
QString problem(const HelperOutput& output) {
    if (visible(output.stderr))
        return output.stderr;
    if (visible(output.stdout))
        return output.stdout;
    return InfraCLI::exitedSilently(output.exitCode);
}

} // namespace

InfraModel::InfraModel(std::optional<InfraRunner> runner, Clock& clock, QObject* parent,
                       Locator locate)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_clock(clock)
    , m_locate(std::move(locate)) {
    // The default locator holds the clock by reference, which is sound only because the clock must
    // outlive the model.
    if (!m_locate)
        m_locate = [&clock] {
            return InfraCLI::locate(clock);
        };
}

InfraModel::~InfraModel() = default;

void InfraModel::rebindHelpers() {
    m_runner = m_locate();
    Q_EMIT runnerChanged();
    m_lastRead.reset();
    setError(QString());
}

QCoro::Task<void> InfraModel::refresh(bool force) {
    if (!m_runner) {
        setError(InfraCLI::notInstalled());
        co_return;
    }
    // The model may be deleted while this coroutine is suspended, so every step after an await
    // checks this pointer first.
    QPointer<InfraModel> self(this);
    if (force) {
        // The forced refresh polls rather than being woken, so it starts a new read at most one
        // step after the running one clears busy.
        while (m_busy) {
            co_await m_clock.sleep(waitingStep);
            if (!self)
                co_return;
        }
    }
    // Only an unforced refresh can stop here, because a forced one has already waited for busy to
    // clear.
    if (m_busy)
        co_return;
    // The continuous clock never goes back, so a changed wall clock can
    // neither block reads nor make them run twice.
    if (!force && m_lastRead && m_clock.continuous() - *m_lastRead < freshness)
        co_return;
    if (!m_runner) { // rebound while waiting
        setError(InfraCLI::notInstalled());
        co_return;
    }
    // Busy is set before the await, so a refresh that starts meanwhile sees it and returns.
    setBusy(true);
    co_await read(*m_runner);
    if (!self)
        co_return;
    setBusy(false);
    // The time is recorded even after a failed read, so a failing helper is retried at most once
    // every 30 s unless forced.
    m_lastRead = m_clock.continuous();
}

QCoro::Task<std::optional<HelperOutput>> InfraModel::run(InfraRunner runner,
                                                         QStringList arguments) {
    QPointer<InfraModel> self(this);
    try {
        // The run gets no line sink and no run group, because only the whole output is used.
        HelperOutput output = co_await runner(std::move(arguments), {}, {});
        co_return output;
    } catch (const std::exception& failure) {
        // A runner that throws (cannot start, time-out) has its failure become the error text, and
        // the nullopt tells the caller to stop.
        if (self)
            setError(describe(failure));
    }
    co_return std::nullopt;
}

QCoro::Task<void> InfraModel::read(InfraRunner runner) {
    QPointer<InfraModel> self(this);
    const QStringList reading = readingArguments();
    const std::optional<HelperOutput> output = co_await run(runner, reading);
    if (!self || !output)
        co_return;
    // A non-zero exit keeps the previous status and only reports the problem.
    if (output->exitCode != 0) {
        setError(problem(*output));
        co_return;
    }
    std::optional<InfraStatus> status;
    try {
        // A malformed reading leaves the previous status in place and shows the decoding message.
        status = InfraStatus::decode(output->stdout.toUtf8());
    } catch (const DecodingError& failure) {
        setError(failure.localizedDescription());
        co_return;
    }
    // Copied here because the status is moved into the model on the next line.
    const InfraStatus::Supervisor supervisor = status->supervisor;
    setStatus(std::move(*status));
    // On a good read, stderr output becomes the error text, and a quiet stderr clears any earlier
    // problem.
    setError(visible(output->stderr) ? output->stderr : QString());
    // Cleared first, so a loaded supervisor leaves no stale sentence behind.
    setSupervisorHumanLine(QString());
    if (supervisor.loaded)
        co_return;
    if (supervisor.detail) {
        setSupervisorHumanLine(*supervisor.detail);
        co_return;
    }

    // This second run happens only when the supervisor is not loaded and the JSON gave no detail.
    const QStringList plainStatus = plainStatusArguments();
    const std::optional<HelperOutput> plain = co_await run(runner, plainStatus);
    if (!self || !plain)
        co_return;
    const QStringList lines = HelperText::nonEmptyLines(plain->stdout);
    if (!lines.isEmpty())
        setSupervisorHumanLine(lines.first());
    // Stderr takes precedence. A silent non-zero exit goes through problem. Otherwise the error
    // set from the JSON read stays.
    if (visible(plain->stderr))
        setError(plain->stderr);
    else if (plain->exitCode != 0)
        setError(problem(*plain));
}

QCoro::Task<void> InfraModel::restart(InfraStatus::Organisation org) {
    // A restart requested while busy is dropped, not queued.
    if (!m_runner || !org.canRestart() || m_busy)
        co_return;
    // The slug goes to the helper as it reported it, but one that would read
    // as an option never becomes an argument.
    if (org.slug.startsWith(u'-')) {
        setError(QStringLiteral("The helper reported a conductor slug that begins with \"-\", "
                                "so it was not restarted."));
        co_return;
    }
    QPointer<InfraModel> self(this);
    setBusy(true);
    // Copied so that a rebindHelpers during the run cannot change which helper this restart uses.
    const InfraRunner runner = *m_runner;
    const QStringList restarting = restartArguments(org.slug);
    const std::optional<HelperOutput> output = co_await run(runner, restarting);
    if (!self)
        co_return;
    // run has already set the error text.
    if (!output) {
        setBusy(false);
        co_return;
    }
    if (output->exitCode != 0) {
        setError(problem(*output));
        setBusy(false);
        co_return;
    }
    // Busy is cleared first, so the forced refresh reads at once instead of waiting on itself.
    setBusy(false);
    co_await refresh(true);
}

void InfraModel::setStatus(InfraStatus status) {
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void InfraModel::setError(const QString& error) {
    // Null and empty strings compare equal in Qt, so nullness is compared too. The null string
    // means there is no problem.
    if (m_error == error && m_error.isNull() == error.isNull())
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void InfraModel::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void InfraModel::setSupervisorHumanLine(const QString& line) {
    // Nullness is compared here for the same reason, since null means the sentence is not known.
    if (m_supervisorHumanLine == line && m_supervisorHumanLine.isNull() == line.isNull())
        return;
    m_supervisorHumanLine = line;
    Q_EMIT supervisorHumanLineChanged();
}

} // namespace penlow
