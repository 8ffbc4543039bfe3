/*
 * Defines the errors log category that the header declares, area "errors".
 */
#include "base/log.h"

PENLOW_LOGGING_CATEGORY(penlowErrorLog, "errors")
