#pragma once

#include "base/error.h"

namespace penlow {

/// A helper tool run that ended with a bad exit code: the tool's own words
/// and its exit code. Thrown by the claude-accounts and ai-subs clients.
class ClaudeAccountsError : public Error {
public:
    /// `sentence` is kept masked and capped (see secret_mask::cappedAndMasked).
    ClaudeAccountsError(QString sentence, qint32 exitCode);

    /// The tool's standard error (or standard output), newlines trimmed,
    /// secrets masked and cut to about 2 KB.
    const QString& sentence() const { return localizedDescription(); }
    qint32 exitCode() const { return m_exitCode; }

    QString typeName() const override { return QStringLiteral("penlow.ClaudeAccountsError"); }
    long long code() const override { return m_exitCode; }

    bool operator==(const ClaudeAccountsError& other) const {
        return sentence() == other.sentence() && m_exitCode == other.m_exitCode;
    }

private:
    qint32 m_exitCode;
};

} // namespace penlow
