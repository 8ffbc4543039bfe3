#pragma once

#include <QLoggingCategory>

namespace penlow {

/// The "helpers" log: installs of the helper tools and runs that went wrong.
Q_DECLARE_LOGGING_CATEGORY(helpersLog)

} // namespace penlow
