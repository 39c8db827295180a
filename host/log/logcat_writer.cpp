// The log daemon of the emulated device: records become lines of <device root>/logcat in
// logcat's brief format, "E/VELK-LIB( 4242): text". As on a device, a record below VERBOSE is
// dropped, and one whose tag is of the radio family goes to the radio buffer, here the file
// <device root>/logcat-radio, never to the main log, under the tag that liblog gives it. A
// record never waits: what is at a log's place that is not a regular file drops it, as a full
// log socket does on a device.
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/logcat_format.h"
#include "host/test_hooks.h"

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

// The tags that liblog sends to the radio buffer instead of main.
bool is_radio_tag(const char* tag) {
    static constexpr const char* kPrefixes[] = {"RIL", "IMS", "QC_RIL"};
    static constexpr const char* kNames[] = {"HTC_RIL", "AT", "GSM", "STK", "SMS", "CDMA", "PHONE"};
    for (const char* prefix : kPrefixes) {
        if (strncmp(tag, prefix, strlen(prefix)) == 0) return true;
    }
    for (const char* name : kNames) {
        if (strcmp(tag, name) == 0) return true;
    }
    return false;
}

// liblog shows a radio line written through __android_log_write under this tag, cut to 31
// bytes, to tell its writer to use the radio log's own calls.
void radio_tag(const char* tag, char (&shown)[32]) {
    snprintf(shown, sizeof(shown), "use-Rlog/RLOG-%s", tag);
}

// |fd| when it is a regular file; otherwise it is closed and -1 returned, with errno EAGAIN.
int only_regular_file(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
    close(fd);
    errno = EAGAIN;
    return -1;
}

// The log file at |path|, opened for appending; never through a symbolic link, and made (open
// to every user of the device, as the fixture makes it) only where nothing is. Anything else
// there is refused without waiting: a FIFO without a reader (ENXIO), a socket (ENXIO), a folder
// (EISDIR), or any other file that is not a regular one (EAGAIN).
int open_log(const char* path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Tried twice: a file that another process made meanwhile is opened at the second try.
    for (int tries = 0;; ++tries) {
        const int fd = open(path, kFlags);
        if (fd >= 0) return only_regular_file(fd);
        if (errno != ENOENT) return -1;
        // O_EXCL fails on a link too, dangling or not: nothing is created through one.
        const int made = open(path, kFlags | O_CREAT | O_EXCL, 0666);
        if (made >= 0 || errno != EEXIST || tries == 1) return made;
    }
}

bool copy_to_stderr() {
    const char* setting = getenv("VELK_LOG_STDERR");
    return setting != nullptr && setting[0] != '\0' && strcmp(setting, "0") != 0;
}

// A record in logcat's brief format, built on the stack as long as it fits: logging takes no
// heap block of its own, like the platform's writer.
class BriefRecord {
  public:
    // logcat prints every line of a multi-line text with its own prefix.
    BriefRecord(int prio, const char* tag, int pid, const char* text) {
        const char head[2] = {priority_letter(prio), '/'};
        const size_t tag_size = strlen(tag);
        static constexpr char kBlanks[] = "        ";
        const size_t padding = tag_size < 8 ? 8 - tag_size : 0;
        char pid_field[16];
        const int pid_size = snprintf(pid_field, sizeof(pid_field), "(%5d): ", pid);
        const char* line = text;
        do {
            const char* end = strchr(line, '\n');
            const size_t size = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
            append(head, sizeof(head));
            append(tag, tag_size);
            append(kBlanks, padding);
            append(pid_field, static_cast<size_t>(pid_size));
            append(line, size);
            append("\n", 1);
            line = end != nullptr ? end + 1 : nullptr;
        } while (line != nullptr && *line != '\0');
    }

    const char* data() const { return overflow_.empty() ? stack_ : overflow_.data(); }
    size_t size() const { return overflow_.empty() ? size_ : overflow_.size(); }

  private:
    void append(const char* bytes, size_t count) {
        if (overflow_.empty() && size_ + count <= sizeof(stack_)) {
            memcpy(stack_ + size_, bytes, count);
            size_ += count;
            return;
        }
        if (overflow_.empty()) overflow_.assign(stack_, size_);
        overflow_.append(bytes, count);
    }

    char stack_[2048];
    size_t size_ = 0;
    std::string overflow_;
};

}  // namespace

namespace host {

std::string format_brief(int priority, const char* tag, int pid, const char* text) {
    const BriefRecord record(priority, tag, pid, text);
    return std::string(record.data(), record.size());
}

void set_log_sink(LogSink sink, void* cookie) {
    g_sink_cookie.store(cookie);
    g_sink.store(sink);
}

}  // namespace host

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (prio < ANDROID_LOG_VERBOSE) return -EPERM;
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    const bool radio = is_radio_tag(tag);
    // Only the main log is captured, as a device's capture reads only that buffer.
    if (const host::LogSink sink = g_sink.load(); sink != nullptr && !radio) {
        sink(prio, tag, text, g_sink_cookie.load());
    }
    char shown_tag[32];
    if (radio) {
        radio_tag(tag, shown_tag);
        tag = shown_tag;
    }

    const BriefRecord record(prio, tag, static_cast<int>(getpid()), text);
    // One write per record on an O_APPEND descriptor: lines of concurrent processes never mix.
    const int fd = open_log(radio ? VELK_DEVICE_ROOT "/logcat-radio" : VELK_DEVICE_ROOT "/logcat");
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
