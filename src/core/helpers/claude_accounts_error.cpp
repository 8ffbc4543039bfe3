#include "helpers/claude_accounts_error.h"

namespace penlow {

ClaudeAccountsError::ClaudeAccountsError(QString sentence, qint32 exitCode)
    : Error(std::move(sentence))
    , m_exitCode(exitCode) {
}

} // namespace penlow
