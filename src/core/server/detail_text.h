#pragma once

#include <QString>

namespace penlow::detail_text {

/// Replaces every session-token-shaped run ("cses_...") with "[redacted]".
QString maskSecrets(QString text);

/// A server body made fit for a details line: line breaks collapsed to one
/// blank, tokens masked, and cut to about 2 KB.
QString cappedBody(const QString& text);

} // namespace penlow::detail_text
