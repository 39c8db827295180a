// Host only: lets a test see every log record of its own process as it is written.
#pragma once

namespace host {

using LogSink = void (*)(int priority, const char* tag, const char* text, void* cookie);

// Each record goes to |sink| as well as to the logcat file; null stops the capture.
void set_log_sink(LogSink sink, void* cookie);

}  // namespace host
