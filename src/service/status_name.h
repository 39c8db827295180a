// The names of the platform's status codes, for the log.
#pragma once

#include <utils/Errors.h>

namespace velk {

// The platform's name of the failure |status| ("FAILED_TRANSACTION", "DEAD_OBJECT", ...), or
// null for a number that has none.
const char* status_name(android::status_t status);

}  // namespace velk
