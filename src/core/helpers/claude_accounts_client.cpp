/*
 * Runs claude-accounts subcommands and turns their output into strings, lines or account rows.
 * status, pick and alerts go through usageCommand, which allows one such call at a time and spaces
 * them at least usageInterval apart on the clock. use and whoami go straight to command, which
 * judges success by the exit code and otherwise throws a ClaudeAccountsError. The in-flight flag,
 * next-allowed time and waiter list are shared by every usage call on this client.
 */
#include "helpers/claude_accounts_client.h"

#include "async/wakeup.h"
#include "base/error.h"
#include "helpers/claude_accounts_cli.h"
#include "helpers/claude_accounts_error.h"
#include "helpers/helper_text.h"

#include <exception>

namespace penlow {

ClaudeAccountsClient::ClaudeAccountsClient(HelperRunner runner, Duration usageInterval,
                                           Clock& clock)
    : m_runner(std::move(runner))
    , m_usageInterval(usageInterval)
    , m_clock(clock) {
}

ClaudeAccountsClient::~ClaudeAccountsClient() = default;

QCoro::Task<QList<ClaudeAccount>> ClaudeAccountsClient::status(CancellationToken token) {
    const QStringList arguments{QStringLiteral("--tsv"), QStringLiteral("status")};
    const QString output = co_await usageCommand(arguments, false, token);
    co_return ClaudeAccountsCLI::parse(output);
}

QCoro::Task<QString> ClaudeAccountsClient::pick(CancellationToken token) {
    const QStringList arguments{QStringLiteral("pick")};
    co_return co_await usageCommand(arguments, false, token);
}

QCoro::Task<QStringList> ClaudeAccountsClient::alerts(CancellationToken token) {
    const QStringList arguments{QStringLiteral("alerts")};
    const QString output = co_await usageCommand(arguments, true, token);
    co_return HelperText::nonEmptyLines(output);
}

QCoro::Task<QString> ClaudeAccountsClient::use(QString name) {
    // A leading "-" would reach the tool as an option rather than as an account name.
    if (name.startsWith(QLatin1Char('-'))) {
        throw PenlowError(QStringLiteral("The account name “%1” cannot be used because it begins "
                                         "with “-” — pick an account from the list.")
                              .arg(name));
    }
    const QStringList arguments{QStringLiteral("use"), name};
    co_return co_await command(arguments, false);
}

QCoro::Task<QString> ClaudeAccountsClient::whoami() {
    const QStringList arguments{QStringLiteral("whoami")};
    co_return co_await command(arguments, false);
}

QCoro::Task<QString> ClaudeAccountsClient::command(QStringList arguments, bool alerts) {
    const HelperOutput output = co_await m_runner(std::move(arguments));
    // For alerts, exit code 1 with nothing on stderr still counts as output and is returned like a
    // success.
    if (output.exitCode == 0 || (output.exitCode == 1 && alerts && output.stderr.isEmpty()))
        co_return HelperText::trimmingNewlines(output.stdout);
    // The error text prefers stderr and falls back to stdout when stderr is empty.
    const QString& words = output.stderr.isEmpty() ? output.stdout : output.stderr;
    throw ClaudeAccountsError(HelperText::trimmingNewlines(words), output.exitCode);
}

QCoro::Task<QString> ClaudeAccountsClient::usageCommand(QStringList arguments, bool alerts,
                                                        CancellationToken token) {
    for (;;) {
        // Waiters take no token, so cancellation is noticed only during the sleep or after the
        // loop.
        if (m_usageInFlight) {
            Wakeup turn;
            m_usageWaiters.push_back(turn);
            co_await turn;
            continue;
        }
        // Example: with a 30 s interval, a last call that ended at 100 s and a current time of 112
        // s, the call sleeps 18 s and then checks again.
        if (m_nextUsage && m_clock.continuous() < *m_nextUsage) {
            co_await m_clock.sleep(*m_nextUsage - m_clock.continuous(), token);
            continue;
        }
        break;
    }
    token.throwIfCancelled();

    m_usageInFlight = true;
    QString result;
    std::exception_ptr error;
    try {
        result = co_await command(std::move(arguments), alerts);
    } catch (...) {
        error = std::current_exception();
    }
    m_usageInFlight = false;
    // The spacing starts when a call ends, whether it failed or not. Every waiter is then woken
    // and rechecks the loop, so the first to run takes the flag and the others wait again.
    m_nextUsage = m_clock.continuous() + m_usageInterval;
    std::vector<Wakeup> waiters;
    // Swapped out first, so a waiter that queues again while being woken lands in a fresh list.
    waiters.swap(m_usageWaiters);
    for (Wakeup& waiter : waiters)
        waiter.wake();

    if (error)
        std::rethrow_exception(error);
    co_return result;
}

} // namespace penlow
