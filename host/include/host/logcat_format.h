// Host only: the lines that the emulated log daemon writes for one record, without writing them.
#pragma once

#include <string>

namespace host {

// logcat's brief format: "E/VELK-LIB( 4242): text\n", one such line for every line of |text|.
std::string format_brief(int priority, const char* tag, int pid, const char* text);

}  // namespace host
