/*
 * Defines the "infra" logging category that the header declares.
 */
#include "infra/infra_log.h"

#include "base/log.h"

namespace penlow {

PENLOW_LOGGING_CATEGORY(infraLog, "infra")

} // namespace penlow
