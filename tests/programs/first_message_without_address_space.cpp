// first_message_without_address_space: sends one message through libvelk.so from this fresh
// process while an address-space limit (RLIMIT_AS) leaves it only 64 KiB beyond what it has
// mapped, too little for the binder driver's 1 MiB - 8 KiB; then two more once the limit is
// raised again. Prints for each its result and its log lines. Exits 77, saying why on standard
// error, where the limit does not keep a process from mapping more (an emulator that ignores
// it).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers/log_capture.h"
#include "velk.h"

namespace {

constexpr rlim_t kHeadroom = 64 * 1024;
constexpr size_t kProbeBytes = 1024 * 1024;
constexpr int kNotApplied = 77;

// What the process has mapped now, from /proc/self/statm (its first field, in pages); 0 when
// it cannot be read.
rlim_t mapped_bytes() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) return 0;
    return static_cast<rlim_t>(strtoull(text, nullptr, 10)) *
           static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

bool can_map_a_mebibyte() {
    void* const probe = mmap(nullptr, kProbeBytes, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, kProbeBytes);
    return true;
}

std::string send(test::LogCapture& log, const char* feature, long value) {
    log.clear();
    const int result = velk_send_message(feature, "address space", value);
    return std::to_string(result) + "\n" + test::to_string(log.records());
}

}  // namespace

int main() {
    // Read first, so that both property areas are mapped before the limit: only the binder is
    // then short of room (an area that cannot be mapped reads as unset).
    char value[PROP_VALUE_MAX];
    __system_property_get("ro.factory.factory_binary", value);
    __system_property_get("sys.boot_completed", value);
    test::LogCapture log;
    std::string transcript;
    transcript.reserve(4096);  // no allocation needs more than the headroom meanwhile

    rlimit original{};
    if (getrlimit(RLIMIT_AS, &original) != 0) return 1;
    const rlim_t mapped = mapped_bytes();
    if (mapped == 0) return 1;
    rlimit limited = original;
    limited.rlim_cur = mapped + kHeadroom;
    if (setrlimit(RLIMIT_AS, &limited) != 0) return 1;
    if (can_map_a_mebibyte()) {
        setrlimit(RLIMIT_AS, &original);
        fprintf(stderr,
                "RLIMIT_AS does not apply here: with the limit at %llu bytes, 64 KiB above what "
                "the process had mapped, a 1 MiB mapping still succeeds (an emulator such as "
                "qemu-user keeps a guest's address-space limit to itself)\n",
                static_cast<unsigned long long>(limited.rlim_cur));
        return kNotApplied;
    }
    transcript += send(log, "NOAS", 1);
    if (setrlimit(RLIMIT_AS, &original) != 0) return 1;
    transcript += send(log, "BACK", 2);
    transcript += send(log, "BACK", 3);
    fputs(transcript.c_str(), stdout);
    return 0;
}
