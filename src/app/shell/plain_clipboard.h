#pragma once

#include <QString>

namespace penlow {

/// Replaces whatever the clipboard held with `text` as plain text alone.
void copyPlainText(const QString& text);

} // namespace penlow
