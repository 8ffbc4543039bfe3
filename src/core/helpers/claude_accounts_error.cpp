#include "helpers/claude_accounts_error.h"

#include "base/secret_mask.h"

namespace penlow {

ClaudeAccountsError::ClaudeAccountsError(QString sentence, qint32 exitCode)
    // A tool's output may be long, or echo a token or a presigned URL it
    // was handed; the error text is shown and logged.
    : Error(secret_mask::cappedAndMasked(sentence))
    , m_exitCode(exitCode) {
}

} // namespace penlow
