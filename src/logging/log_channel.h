// The library's own log writer and its syslog-style levels.
#pragma once

namespace velk::log {

// The library writes its failures at kError and its progress at kDebug; the channel drops
// kDebug before formatting, so progress lines cost a comparison and nothing else.
constexpr int kError = 3;
constexpr int kDebug = 7;

}  // namespace velk::log

// Like velk_log_write, but always under the tag "VELK-LIB", whatever the client chose.
extern "C" void libvelk_log_write(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
