#pragma once

#include <QLoggingCategory>

namespace penlow {

/// The "infra" log: what the local-infrastructure views refused to do.
Q_DECLARE_LOGGING_CATEGORY(infraLog)

} // namespace penlow
