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
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

namespace {

std::optional<QDateTime> internetDate(const QString& text, bool fractional) {
    static const QRegularExpression withFraction(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "\\.([0-9]+)(Z|[+-][0-9]{2}:?[0-9]{2})\\z"));
    static const QRegularExpression withoutFraction(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "()(Z|[+-][0-9]{2}:?[0-9]{2})\\z"));
    const QRegularExpressionMatch match = (fractional ? withFraction : withoutFraction).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) {
        return match.captured(group).toInt();
    };
    const QDate date(number(1), number(2), number(3));
    const int milliseconds = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

} // namespace

std::optional<QDateTime> internetDate(const QString& text) {
    if (auto date = internetDate(text, true))
        return date;
    return internetDate(text, false);
}

} // namespace penlow::HelperText
