/*
 * Maps a status code to the spelling of its constant through one switch over string literals, so
 * the result stays valid for the whole process and is not the caller's to free.
 */
#include "service/status_name.h"

namespace velk {

const char* status_name(android::status_t status) {
    // Two constants of equal value cannot both have a case here: duplicate labels do not compile.
    switch (status) {
        case android::UNKNOWN_ERROR: return "UNKNOWN_ERROR";
        case android::NO_MEMORY: return "NO_MEMORY";
        case android::INVALID_OPERATION: return "INVALID_OPERATION";
        case android::BAD_VALUE: return "BAD_VALUE";
        case android::BAD_TYPE: return "BAD_TYPE";
        case android::NAME_NOT_FOUND: return "NAME_NOT_FOUND";
        case android::PERMISSION_DENIED: return "PERMISSION_DENIED";
        case android::NO_INIT: return "NO_INIT";
        case android::ALREADY_EXISTS: return "ALREADY_EXISTS";
        // This one is a negated errno, -EPIPE: -32 gives "DEAD_OBJECT".
        case android::DEAD_OBJECT: return "DEAD_OBJECT";
        case android::FAILED_TRANSACTION: return "FAILED_TRANSACTION";
        case android::BAD_INDEX: return "BAD_INDEX";
        case android::NOT_ENOUGH_DATA: return "NOT_ENOUGH_DATA";
        case android::WOULD_BLOCK: return "WOULD_BLOCK";
        case android::TIMED_OUT: return "TIMED_OUT";
        case android::UNKNOWN_TRANSACTION: return "UNKNOWN_TRANSACTION";
        case android::FDS_NOT_ALLOWED: return "FDS_NOT_ALLOWED";
        case android::UNEXPECTED_NULL: return "UNEXPECTED_NULL";
        // OK (0) ends here too, as does an errno without a case, such as -EIO, so test for null
        // before printing.
        default: return nullptr;
    }
}

}  // namespace velk
