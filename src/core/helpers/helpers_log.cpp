/*
 * Defines the helpers logging category that the header declares.
 */
#include "helpers/helpers_log.h"

#include "base/log.h"

namespace penlow {

PENLOW_LOGGING_CATEGORY(helpersLog, "helpers")

} // namespace penlow
