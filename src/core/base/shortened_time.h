#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace penlow {

/// A clock time in the locale's short style without seconds ("14:05",
/// "2:05 PM"): the one style every view shows a time in. Some locales' short
/// style carries seconds (the C locale's "HH:mm:ss"); they are left out.
QString shortenedTime(const QTime& time, const QLocale& locale);

} // namespace penlow
