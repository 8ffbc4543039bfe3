#pragma once

#include "helpers/claude_account.h"
#include "helpers/helper_runner.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace penlow {

class Clock;

/// Finding the claude-accounts tool, making its runner and reading its table.
class ClaudeAccountsCLI {
public:
    ClaudeAccountsCLI() = delete;

    /// The tool, by `HelperInstaller::resolve` with the override
    /// CLAUDE_ACCOUNTS_BIN.
    static std::optional<QString> resolveBinary(const QProcessEnvironment& environment,
                                                const QString& home);
    /// The runner for the tool at `binary`, with the helper environment of
    /// the application's environment as it is now. `clock` times out hangs.
    static HelperRunner runner(const QString& binary, Clock& clock);
    /// "Helpers could not be installed to <install folder>: Could not resolve
    /// claude-accounts."
    static QString notInstalled();
    /// The accounts of `claude-accounts --tsv status` output: lines of ten
    /// tab-separated fields; any other line is dropped.
    static QList<ClaudeAccount> parse(const QString& tsv);
};

} // namespace penlow
