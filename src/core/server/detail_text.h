#pragma once

#include <QString>

namespace penlow::detail_text {

/// A server body made fit for a details line: line breaks collapsed to one
/// blank, secrets masked (see secret_mask::maskSecrets), and cut to about 2 KB.
QString cappedBody(const QString& text);

} // namespace penlow::detail_text
