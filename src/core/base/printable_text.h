#pragma once

#include <QString>

namespace penlow {

/// `text` made safe for one line on a terminal: tabs and line ends become a
/// space, every other control character (C0, DEL, C1, so no escape sequence)
/// is dropped. For texts from outside (server answers) that reach a terminal.
QString printableText(const QString& text);

} // namespace penlow
