/*
 * Locates the ai-subs tool and reads subscription snapshots by running it with `status --json`
 * through a HelperRunner. AISubsClient keeps every mutable value in one shared State block.
 * status() joins the run in flight, serves the cached outcome while it is younger than
 * usageInterval, or starts a numbered run. run() writes its outcome, snapshot or error, into State
 * before returning or rethrowing. The run numbers let status() tell whether a run already finished
 * before it could be recorded as in flight.
 */
#include "subscriptions/ai_subs_client.h"

#include "async/task_handle.h"
#include "helpers/claude_accounts_error.h"
#include "helpers/helper_installer.h"
#include "helpers/helper_text.h"

#include <exception>

namespace penlow {

QString AISubsCLI::notInstalled() {
    return HelperInstaller::failure(QStringLiteral("Could not resolve ai-subs."),
                                    HelperInstaller::directory(HelperInstaller::homeDirectory()));
}

std::optional<QString> AISubsCLI::resolveBinary(const QProcessEnvironment& environment,
                                                const QString& home) {
    return HelperInstaller::resolve(QStringLiteral("ai-subs"), QStringLiteral("AI_SUBS_BIN"),
                                    environment, home);
}

HelperRunner AISubsCLI::runner(const QString& binary, Clock& clock) {
    return makeHelperRunner(
        binary, HelperInstaller::environment(QProcessEnvironment::systemEnvironment()), clock);
}

// Shared with the run in flight, which records its outcome even when the
// caller that started it has stopped waiting.
struct AISubsClient::State {
    State(HelperRunner runner, Duration usageInterval, Clock& clock)
        : runner(std::move(runner))
        , usageInterval(usageInterval)
        , clock(&clock) {}

    HelperRunner runner;
    Duration usageInterval;
    Clock* clock;
    // Continuous clock time at which the last run ended; the cache's age is measured from it.
    std::optional<Duration> lastCompletion;
    // Set once any run has ended; snapshot and error then hold that run's outcome, and exactly one
    // of them is set.
    bool cached = false;
    std::optional<AISubsSnapshot> snapshot;
    std::exception_ptr error;
    std::optional<TaskHandle<AISubsSnapshot>> inFlight;
    // Runs are numbered from 1; when lastRunEnded equals runsStarted, no started run is still
    // pending.
    quint64 runsStarted = 0;
    quint64 lastRunEnded = 0;
};

AISubsClient::AISubsClient(HelperRunner runner, Duration usageInterval, Clock& clock)
    : m_state(std::make_shared<State>(std::move(runner), usageInterval, clock)) {
}

AISubsClient::~AISubsClient() = default;

AISubsSnapshot AISubsClient::parse(const QString& json) {
    return AISubsSnapshot::decode(json.toUtf8());
}

QCoro::Task<AISubsSnapshot> AISubsClient::run(std::shared_ptr<State> state, quint64 number) {
    std::optional<AISubsSnapshot> snapshot;
    std::exception_ptr error;
    try {
        const QStringList arguments{QStringLiteral("status"), QStringLiteral("--json")};
        const HelperOutput output = co_await state->runner(arguments);
        if (output.exitCode != 0) {
            // The message comes from stderr, falling back to stdout when stderr is empty.
            const QString& words = output.stderr.isEmpty() ? output.stdout : output.stderr;
            throw ClaudeAccountsError(HelperText::trimmingNewlines(words), output.exitCode);
        }
        snapshot = parse(output.stdout);
    } catch (...) {
        error = std::current_exception();
    }
    // Failures are cached like successes, so a failing tool is not run again until the interval
    // has passed.
    state->snapshot = snapshot;
    state->error = error;
    state->cached = true;
    state->lastCompletion = state->clock->continuous();
    state->lastRunEnded = number;
    // With inFlight cleared, the next status() call uses the cache or starts a new run instead of
    // joining this one.
    state->inFlight.reset();
    if (error)
        std::rethrow_exception(error);
    // snapshot is always set here, because error stays empty only when parsing succeeded.
    co_return std::move(*snapshot);
}

QCoro::Task<AISubsSnapshot> AISubsClient::status(bool fresh) {
    const std::shared_ptr<State> state = m_state;
    // A run underway is joined even when `fresh` is true.
    if (state->inFlight) {
        const TaskHandle<AISubsSnapshot> running = *state->inFlight;
        co_return co_await running.value();
    }
    // A fresh reading is asked for on purpose ("Refresh everything"), so it
    // runs the tool instead of serving the cache.
    if (!fresh && state->cached && state->lastCompletion &&
        state->clock->continuous() < *state->lastCompletion + state->usageInterval) {
        // Reached only while the outcome is young: a run that ended at 100 s with a 60 s interval
        // is served until just before 160 s. A cached error is rethrown to each caller.
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy is returned, so the cached snapshot stays for later callers.
        co_return AISubsSnapshot(*state->snapshot);
    }
    // Pre-increment gives the first run number 1, which never equals the initial lastRunEnded of
    // 0.
    const quint64 number = ++state->runsStarted;
    // The lambda holds its own copy of the shared state pointer, so the run keeps State alive
    // while it writes its outcome.
    const TaskHandle<AISubsSnapshot> handle(
        [state, number](CancellationToken) { return run(state, number); });
    // A runner that answers without suspending has ended the run already.
    if (state->lastRunEnded != number)
        state->inFlight = handle;
    co_return co_await handle.value();
}

} // namespace penlow
