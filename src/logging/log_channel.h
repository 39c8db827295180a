// The library's own log writer and its syslog-style levels.
#pragma once

namespace velk::log {

// The library writes its failures at kError and its progress at kDebug; the channel drops
// kDebug before formatting.
constexpr int kError = 3;
constexpr int kDebug = 7;

}  // namespace velk::log

// Like velk_log_write, but always under the tag "VELK-LIB", whatever the client chose.
extern "C" void libvelk_log_write(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

// How the library writes its own lines: libvelk_log_write, with the level tested where the line
// is written. A progress line (kDebug, a constant) then compiles to nothing: no call, and no
// argument of it evaluated, where the writer would only have dropped it. The format is still
// checked against its arguments.
#define VELK_LOG(level, ...)                                                         \
    do {                                                                             \
        if ((level) != ::velk::log::kDebug) libvelk_log_write((level), __VA_ARGS__); \
    } while (false)
