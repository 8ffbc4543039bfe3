#pragma once

#include "async/cancellation.h"
#include "async/clock.h"
#include "helpers/claude_account.h"
#include "helpers/helper_runner.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace penlow {

class Wakeup;

/// The claude-accounts tool's commands. The usage commands (`status`, `pick`,
/// `alerts`) run one at a time, each starting no earlier than `usageInterval`
/// (on the clock's continuous time) after the previous one ended, failures
/// included; `use` and `whoami` run at once. A bad exit code throws
/// ClaudeAccountsError with the tool's words; a tool that cannot run throws
/// the runner's error. Lives on one thread; must outlive its calls.
class ClaudeAccountsClient {
public:
    ClaudeAccountsClient(HelperRunner runner, Duration usageInterval, Clock& clock);
    ~ClaudeAccountsClient();
    ClaudeAccountsClient(const ClaudeAccountsClient&) = delete;
    ClaudeAccountsClient& operator=(const ClaudeAccountsClient&) = delete;

    /// `--tsv status`, as parsed accounts. Paced.
    QCoro::Task<QList<ClaudeAccount>> status(CancellationToken token = {});
    /// `pick`: the tool's advice, as text. Paced.
    QCoro::Task<QString> pick(CancellationToken token = {});
    /// `alerts`: the non-empty lines of its output; exit code 1 with nothing
    /// on standard error is a normal answer. Paced.
    QCoro::Task<QStringList> alerts(CancellationToken token = {});
    /// `use <name>`: makes that account the active one. A name that begins
    /// with "-" is refused with PenlowError: the tool would read it as an
    /// option.
    QCoro::Task<QString> use(QString name);
    /// `whoami`: the active account, as text.
    QCoro::Task<QString> whoami();

private:
    QCoro::Task<QString> command(QStringList arguments, bool alerts);
    QCoro::Task<QString> usageCommand(QStringList arguments, bool alerts, CancellationToken token);

    HelperRunner m_runner;
    Duration m_usageInterval;
    Clock& m_clock;
    std::optional<Duration> m_nextUsage;
    bool m_usageInFlight = false;
    std::vector<Wakeup> m_usageWaiters;
};

} // namespace penlow
