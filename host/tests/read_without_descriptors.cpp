// read_without_descriptors NAME: reads NAME three times in this fresh process and prints each
// result as "LENGTH [VALUE]": with no descriptor free, with descriptors free again, and with
// none free once more. Only a fresh process shows what a first read needs.
#include <sys/resource.h>
#include <sys/system_properties.h>

#include <cstdio>

namespace {

bool limit_descriptors(rlim_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    static const rlim_t kOriginal = limit.rlim_cur;
    limit.rlim_cur = count == RLIM_INFINITY ? kOriginal : count;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void read_once(const char* name) {
    char value[PROP_VALUE_MAX];
    const int size = __system_property_get(name, value);
    printf("%d [%s]\n", size, value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read_without_descriptors NAME\n");
        return 2;
    }
    if (!limit_descriptors(RLIM_INFINITY) || !limit_descriptors(0)) return 1;
    read_once(argv[1]);
    if (!limit_descriptors(RLIM_INFINITY)) return 1;
    read_once(argv[1]);
    if (!limit_descriptors(0)) return 1;
    read_once(argv[1]);
    // Given back before the end: a sanitizer's checks at exit open files of their own.
    if (!limit_descriptors(RLIM_INFINITY)) return 1;
    return fflush(stdout) == 0 ? 0 : 1;
}
