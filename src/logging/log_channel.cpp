// Both printf-style writers of the library: the client's (velk_log_write) and the library's own
// (libvelk_log_write). They differ only in the tag.
#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "logging/log_channel.h"
#include "velk.h"

namespace {

constexpr char kDefaultTag[] = "VELK-LIB";

// The client's tag: its own string, never copied. Null until the first velk_log_init or
// velk_log_write. Whole relaxed loads and stores: clients set it before they log from several
// threads, so no ordering is needed, only the absence of torn pointers.
std::atomic<const char*> g_client_tag{nullptr};

int priority_of(int level) {
    if (level == 5 || level == 6) return ANDROID_LOG_INFO;
    if (level == 4) return ANDROID_LOG_WARN;
    return ANDROID_LOG_ERROR;
}

void write_line(const char* tag, int level, const char* format, va_list args) {
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    __android_log_write(priority_of(level), tag, line);
}

}  // namespace

extern "C" void velk_log_init(const char* tag) {
    g_client_tag.store(tag != nullptr ? tag : kDefaultTag, std::memory_order_relaxed);
}

extern "C" void velk_log_write(int level, const char* format, ...) {
    const char* tag = g_client_tag.load(std::memory_order_relaxed);
    if (tag == nullptr) {
        tag = kDefaultTag;
        g_client_tag.store(tag, std::memory_order_relaxed);
    }
    if (level == velk::log::kDebug) return;
    va_list args;
    va_start(args, format);
    write_line(tag, level, format, args);
    va_end(args);
}

extern "C" void libvelk_log_write(int level, const char* format, ...) {
    if (level == velk::log::kDebug) return;
    va_list args;
    va_start(args, format);
    write_line(kDefaultTag, level, format, args);
    va_end(args);
}
