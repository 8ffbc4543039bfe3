#include "base/shortened_time.h"

#include <QRegularExpression>

namespace penlow {

QString shortenedTime(const QTime& time, const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The seconds with the separator before them, and any fraction after.
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApPt']?s+(\\.z+)?"));
    format.remove(seconds);
    return locale.toString(time, format.trimmed());
}

} // namespace penlow
