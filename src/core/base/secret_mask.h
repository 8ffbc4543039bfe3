#pragma once

#include <QString>

namespace penlow {

/// Texts from outside (server bodies, helper output) made safe for an error
/// text or a log line.
namespace secret_mask {

/// Replaces every session-token-shaped run ("cses_..."), every URL that
/// carries a presigned signature (also as JSON escapes it, "https:\/\/..."),
/// and the value of every signature-bearing query parameter left over (in a
/// cut-off URL, say) with "[redacted]".
QString maskSecrets(QString text);

/// `maskSecrets(text)` cut to `limit` characters, "… (truncated)" appended
/// when it was longer.
QString cappedAndMasked(const QString& text, qsizetype limit = 2048);

} // namespace secret_mask

} // namespace penlow
