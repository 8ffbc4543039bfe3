/*
 * Locates the claude-accounts helper, builds a runner for it and turns its tab-separated status
 * output into ClaudeAccount rows. All methods are static and share only HelperInstaller's
 * conventions.
 */
#include "helpers/claude_accounts_cli.h"

#include "base/timestamp.h"
#include "helpers/helper_installer.h"
#include "helpers/helper_text.h"

namespace penlow {

std::optional<QString> ClaudeAccountsCLI::resolveBinary(const QProcessEnvironment& environment,
                                                        const QString& home) {
    return HelperInstaller::resolve(QStringLiteral("claude-accounts"),
                                    QStringLiteral("CLAUDE_ACCOUNTS_BIN"), environment, home);
}

HelperRunner ClaudeAccountsCLI::runner(const QString& binary, Clock& clock) {
    return makeHelperRunner(
        binary, HelperInstaller::environment(QProcessEnvironment::systemEnvironment()), clock);
}

QString ClaudeAccountsCLI::notInstalled() {
    return HelperInstaller::failure(QStringLiteral("Could not resolve claude-accounts."),
                                    HelperInstaller::directory(HelperInstaller::homeDirectory()));
}

QList<ClaudeAccount> ClaudeAccountsCLI::parse(const QString& tsv) {
    QList<ClaudeAccount> accounts;
    for (const QString& line : HelperText::nonEmptyLines(tsv)) {
        // KeepEmptyParts keeps empty fields in place, so an account with no email still has ten
        // fields.
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (fields.size() != 10)
            continue;
        // The first field marks the active account with * and every other account with -. Any
        // other marker, such as a header line, skips the line.
        if (fields[0] != QLatin1String("*") && fields[0] != QLatin1String("-"))
            continue;
        if (fields[1].isEmpty())
            continue;
        ClaudeAccount account;
        account.live = fields[0] == QLatin1String("*");
        account.name = fields[1];
        account.email = fields[2];
        account.fiveHourPercent = HelperText::integer(fields[3]);
        account.fiveHourReset = parseTimestamp(fields[4]);
        account.sevenDayPercent = HelperText::integer(fields[5]);
        account.sevenDayReset = parseTimestamp(fields[6]);
        account.fablePercent = HelperText::integer(fields[7]);
        // Refresh is read only in a form like "12d", giving 12. Any other text leaves refreshDays
        // empty.
        if (fields[8].endsWith(QLatin1Char('d')))
            account.refreshDays = HelperText::integer(fields[8].chopped(1));
        account.note = fields[9];
        accounts << account;
    }
    return accounts;
}

} // namespace penlow
