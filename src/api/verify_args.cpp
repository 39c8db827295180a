// velk_verify_args: a front end's command line "FEATURE [DETAIL [VALUE]]".
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logging/log_channel.h"
#include "velk.h"

namespace {

constexpr int kMinArguments = 1;
constexpr int kMaxArguments = 3;
constexpr size_t kFeatureBytes = 4;

}  // namespace

extern "C" int velk_verify_args(int argc, char** argv, const char** feature, const char** detail,
                                long* value) {
    using velk::log::kError;
    if (feature == nullptr || detail == nullptr || value == nullptr) {
        VELK_LOG(kError, "Internal error: invalid arguments to verify_args.");
        return -EINVAL;
    }
    *feature = nullptr;
    *detail = nullptr;
    *value = 0;

    // argc counts the program name.
    if (argc < kMinArguments + 1 || argc > kMaxArguments + 1) {
        VELK_LOG(kError, "Error. %d to %d arguments expected: feature code; detail; value.",
                 kMinArguments, kMaxArguments);
        return -EINVAL;
    }
    // Bytes, not characters, and never more than one past the four.
    if (strnlen(argv[1], kFeatureBytes + 1) != kFeatureBytes) {
        VELK_LOG(kError, "Error. Feature Code must have %d bytes.",
                 static_cast<int>(kFeatureBytes));
        return -EINVAL;
    }
    *feature = argv[1];
    if (argc == 2) return 0;
    *detail = argv[2];
    if (argc == 3) return 0;

    char* end = nullptr;
    errno = 0;
    const long long number = strtoll(argv[3], &end, 10);
    if (errno != 0) {
        const int error = errno;
        VELK_LOG(kError, "Error. Field 'value': %s", strerror(error));
        return -error;
    }
    if (*end != '\0') {
        VELK_LOG(kError, "Error. Field 'value' must be a number.");
        return -EINVAL;
    }
    *value = number;
    return 0;
}
