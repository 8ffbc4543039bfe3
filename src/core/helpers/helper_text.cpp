/*
 * Small readers for helper tool text: a newline test, trimming at both ends, splitting into
 * non-empty lines and strict integer parsing, each working on the UTF-16 code units of a QString.
 */
#include "helpers/helper_text.h"

#include <QRegularExpression>

namespace penlow::HelperText {

bool isNewline(QChar c) {
    const char16_t code = c.unicode();
    return (code >= 0x0A && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
}

QString trimmingNewlines(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isNewline(text.at(begin)))
        ++begin;
    while (end > begin && isNewline(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QStringList nonEmptyLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    // The loop runs one past the end so the last line is cut as if a newline followed it; CR LF
    // leaves an empty piece between the two, which the index > start test drops.
    for (qsizetype index = 0; index <= text.size(); ++index) {
        if (index < text.size() && !isNewline(text.at(index)))
            continue;
        if (index > start)
            lines << text.mid(start, index - start);
        start = index + 1;
    }
    return lines;
}

std::optional<int> integer(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // The pattern admits only a sign and digits; toInt still fails when the value overflows int,
    // and that gives nullopt too.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace penlow::HelperText
