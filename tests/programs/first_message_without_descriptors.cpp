// first_message_without_descriptors [--read-first]: sends one message through libvelk.so from
// this fresh process with no descriptor free, then one more once descriptors are free again,
// and prints for each the result, its log lines and what is_factory_binary answers then. With
// --read-first the process reads the two properties that the library reads before it runs out
// of descriptors, as a process that read them earlier has their areas mapped.
#include <sys/resource.h>
#include <sys/system_properties.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "helpers/log_capture.h"
#include "velk.h"

namespace {

bool limit_descriptors(bool none) {
    static rlim_t original = 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (none) original = limit.rlim_cur;
    limit.rlim_cur = none ? 0 : original;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::string send(test::LogCapture& log) {
    log.clear();
    const int result = velk_send_message("ABCD", "x", 1);
    return std::to_string(result) + "\n" + test::to_string(log.records()) + "factory " +
           std::to_string(is_factory_binary()) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const bool read_first = argc == 2 && strcmp(argv[1], "--read-first") == 0;
    if (argc > 2 || (argc == 2 && !read_first)) {
        fprintf(stderr, "usage: first_message_without_descriptors [--read-first]\n");
        return 2;
    }
    if (read_first) {
        char value[PROP_VALUE_MAX];
        __system_property_get("ro.factory.factory_binary", value);
        __system_property_get("sys.boot_completed", value);
    }
    test::LogCapture log;
    std::string transcript;
    transcript.reserve(4096);  // no allocation needs more than memory meanwhile
    if (!limit_descriptors(true)) return 1;
    transcript += send(log);
    if (!limit_descriptors(false)) return 1;
    transcript += send(log);
    fputs(transcript.c_str(), stdout);
    return 0;
}
