// Host stand-in for the platform's log library: the one call that libvelk makes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

// Appends one record to <device root>/logcat in logcat's brief format, one write(2) per record,
// and copies it to standard error when VELK_LOG_STDERR is set to anything but "" or "0". A tag
// of the radio family goes to <device root>/logcat-radio instead, shown as liblog shows it:
// "use-Rlog/RLOG-<tag>", cut to 31 bytes. Never waits: anything but a regular file at the log's
// place drops the record. Returns the number of bytes of the record, or a negative errno value.
int __android_log_write(int prio, const char* tag, const char* text);

#ifdef __cplusplus
}
#endif
