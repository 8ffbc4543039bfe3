#include "base/timestamp.h"

namespace penlow {

namespace {

// Reads the text left to right; each step either consumes what it expects
// or leaves the position alone and says no.
class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

    // Exactly `width` ASCII digits (QString's own number parsing would also
    // take signs, spaces and other scripts' digits).
    bool number(int width, int& out) {
        if (m_text.size() - m_pos < width)
            return false;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const QChar c = m_text[m_pos + i];
            if (!isDigit(c))
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        m_pos += width;
        out = value;
        return true;
    }

    // One of `accepted`.
    bool literal(QStringView accepted) {
        if (atEnd() || !accepted.contains(m_text[m_pos]))
            return false;
        ++m_pos;
        return true;
    }

    // One or more digits after the point, cut to milliseconds.
    bool fraction(int& milliseconds) {
        const qsizetype start = m_pos;
        int value = 0;
        while (!atEnd() && isDigit(m_text[m_pos])) {
            if (m_pos - start < 3)
                value = value * 10 + (m_text[m_pos].unicode() - u'0');
            ++m_pos;
        }
        const qsizetype digits = m_pos - start;
        if (digits == 0)
            return false;
        for (qsizetype i = digits; i < 3; ++i)
            value *= 10;
        milliseconds = value;
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// RFC 3339 years run from 0000; Qt's calendar has no year zero and calls the
// year before 1 "-1" (a leap year, as 0000 is).
QDate calendarDate(int year, int month, int day) {
    return QDate(year == 0 ? -1 : year, month, day);
}

} // namespace

std::optional<QDateTime> parseTimestamp(QStringView text, TimestampZone zone) {
    Scanner scan(text);
    int year, month, day, hour, minute, second;
    if (!scan.number(4, year) || !scan.literal(u"-") || !scan.number(2, month) ||
        !scan.literal(u"-") || !scan.number(2, day) || !scan.literal(u"Tt") ||
        !scan.number(2, hour) || !scan.literal(u":") || !scan.number(2, minute) ||
        !scan.literal(u":") || !scan.number(2, second))
        return std::nullopt;
    int milliseconds = 0;
    if (scan.literal(u".") && !scan.fraction(milliseconds))
        return std::nullopt;

    int offsetSeconds = 0;
    if (scan.atEnd()) {
        if (zone == TimestampZone::required)
            return std::nullopt;
    } else if (!scan.literal(u"Zz")) {
        const bool ahead = scan.literal(u"+");
        if (!ahead && !scan.literal(u"-"))
            return std::nullopt;
        int offsetHours, offsetMinutes;
        if (!scan.number(2, offsetHours) || !scan.literal(u":") || !scan.number(2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (ahead ? 1 : -1);
    }
    if (!scan.atEnd())
        return std::nullopt;

    // QTime refuses hour 24 and second 60, QDate a day past the month's end.
    const QDate date = calendarDate(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace penlow
