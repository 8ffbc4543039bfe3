#pragma once

#include <QLoggingCategory>

namespace penlow {

/// The application's identifier: log subsystem, secret-store service, queue labels.
inline constexpr char bundleIdentifier[] = "com.corvane.penlow";

} // namespace penlow

/// Defines a log category named after the bundle identifier and the area, as
/// the system log shows it: "com.corvane.penlow.<area>".
#define PENLOW_LOGGING_CATEGORY(function, area) Q_LOGGING_CATEGORY(function, "com.corvane.penlow." area)

/// The errors log: every failure shown or recorded is written here in full.
Q_DECLARE_LOGGING_CATEGORY(penlowErrorLog)
