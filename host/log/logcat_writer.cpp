// The log daemon of the emulated device: records become lines of <device root>/logcat in
// logcat's brief format, "E/VELK-LIB( 4242): text".
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/log_capture.h"
#include "host/logcat_format.h"

namespace {

std::atomic<host::LogSink> g_sink{nullptr};
std::atomic<void*> g_sink_cookie{nullptr};

char priority_letter(int prio) {
    switch (prio) {
        case ANDROID_LOG_VERBOSE: return 'V';
        case ANDROID_LOG_DEBUG: return 'D';
        case ANDROID_LOG_INFO: return 'I';
        case ANDROID_LOG_WARN: return 'W';
        case ANDROID_LOG_ERROR: return 'E';
        case ANDROID_LOG_FATAL: return 'F';
        case ANDROID_LOG_SILENT: return 'S';
        default: return '?';
    }
}

bool copy_to_stderr() {
    const char* setting = getenv("VELK_LOG_STDERR");
    return setting != nullptr && setting[0] != '\0' && strcmp(setting, "0") != 0;
}

}  // namespace

namespace host {

// logcat prints every line of a multi-line text with its own prefix.
std::string format_brief(int priority, const char* tag, int pid, const char* text) {
    char pid_field[16];
    snprintf(pid_field, sizeof(pid_field), "(%5d): ", pid);
    std::string head(1, priority_letter(priority));
    head += '/';
    head += tag;
    if (head.size() < 10) head.append(10 - head.size(), ' ');
    head += pid_field;

    std::string lines;
    const char* line = text;
    do {
        const char* end = strchr(line, '\n');
        const size_t size = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        lines += head;
        lines.append(line, size);
        lines += '\n';
        line = end != nullptr ? end + 1 : nullptr;
    } while (line != nullptr && *line != '\0');
    return lines;
}

void set_log_sink(LogSink sink, void* cookie) {
    g_sink_cookie.store(cookie);
    g_sink.store(sink);
}

}  // namespace host

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    if (const host::LogSink sink = g_sink.load()) sink(prio, tag, text, g_sink_cookie.load());

    const std::string record = host::format_brief(prio, tag, static_cast<int>(getpid()), text);
    // One write per record on an O_APPEND descriptor: lines of concurrent processes never mix.
    const int fd =
            open(VELK_DEVICE_ROOT "/logcat", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    const ssize_t written = write(fd, record.data(), record.size());
    const int error = errno;
    close(fd);
    if (copy_to_stderr()) {
        const ssize_t ignored = write(STDERR_FILENO, record.data(), record.size());
        (void)ignored;
    }
    return written < 0 ? -error : static_cast<int>(written);
}
