/*
 * Filters a string one character at a time: non-control characters are kept, whitespace controls
 * become a space, and the rest are dropped.
 */
#include "base/printable_text.h"

namespace penlow {

QString printableText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            result += c;
        else if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f')
            result += u' ';
    }
    return result;
}

} // namespace penlow
