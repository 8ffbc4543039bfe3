#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace penlow {

/// Reading the text the helper tools print.
namespace HelperText {

/// Whether `c` is a newline character (LF, VT, FF, CR, NEL, LS, PS).
bool isNewline(QChar c);
/// `text` without newline characters at either end.
QString trimmingNewlines(const QString& text);
/// The lines of `text` split at any newline (CR LF counts as one), empty
/// lines dropped, the rest untrimmed.
QStringList nonEmptyLines(const QString& text);
/// A base-10 integer written as an optional sign and ASCII digits only.
std::optional<int> integer(const QString& text);

} // namespace HelperText

} // namespace penlow
