#pragma once

#include "async/clock.h"
#include "helpers/helper_runner.h"
#include "subscriptions/ai_subs_snapshot.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace penlow {

/// Finding the ai-subs tool and making its runner.
class AISubsCLI {
public:
    AISubsCLI() = delete;

    /// "Helpers could not be installed to <install folder>: Could not resolve
    /// ai-subs.": what the dashboard shows when no ai-subs tool is found.
    static QString notInstalled();
    /// The tool, by `HelperInstaller::resolve` with the override AI_SUBS_BIN.
    static std::optional<QString> resolveBinary(const QProcessEnvironment& environment,
                                                const QString& home);
    /// The runner for the tool at `binary`, with the helper environment of
    /// the application's environment as it is now. `clock` times out hangs.
    static HelperRunner runner(const QString& binary, Clock& clock);
};

/// Reads subscription snapshots with `ai-subs status --json`. An outcome,
/// snapshot or error alike, is served again for `usageInterval` after its
/// run ended (on the clock's continuous time); every caller that arrives
/// while a run is underway shares that run. Lives on one thread; `clock` must
/// outlive it.
class AISubsClient {
public:
    AISubsClient(HelperRunner runner, Duration usageInterval, Clock& clock);
    ~AISubsClient();
    AISubsClient(const AISubsClient&) = delete;
    AISubsClient& operator=(const AISubsClient&) = delete;

    /// One reading: the run underway, else the cached outcome while it is
    /// younger than the interval, else a new run. `fresh` skips the cache
    /// (a run underway is still shared). A bad exit code throws
    /// ClaudeAccountsError with the tool's words; output that is not a
    /// snapshot throws DecodingError; a tool that cannot run throws the
    /// runner's error.
    QCoro::Task<AISubsSnapshot> status(bool fresh = false);

    /// The snapshot in `json` (the tool's output). Throws DecodingError.
    static AISubsSnapshot parse(const QString& json);

private:
    struct State;
    static QCoro::Task<AISubsSnapshot> run(std::shared_ptr<State> state, quint64 number);
    std::shared_ptr<State> m_state;
};

} // namespace penlow
