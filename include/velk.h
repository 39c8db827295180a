// libvelk: report short messages (feature code, detail, value) to the framework service "velk".
//
// Errors: every int result below is 0 on success or a negative errno value on failure, with one
// exception: -1 also means that the caller policy refused a message before boot.
#pragma once

#define VELK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Submits one message. |feature| must be a NUL-terminated code of exactly four bytes (it is not
// checked; a null one gives -EINVAL), |detail| may be null (sent as ""). Returns 0 when the
// binder took the transaction (after boot; what the service does with it is never known) or the
// message was appended to the pre-boot spool; -ENODEV on a factory build; -EFAULT when the
// service cannot be had after boot, or the binder refused the transaction (a full queue, a dead
// service); -1 when the caller may not spool before boot; the negative errno of a failed spool
// write otherwise. Keeps no pointer.
VELK_EXPORT int velk_send_message(const char* feature, const char* detail, long value);

// 1 on a factory build, 0 otherwise. Probed on the first call in the process, then cached.
VELK_EXPORT int is_factory_binary(void);

// Checks a front end's command line "FEATURE [DETAIL [VALUE]]" and splits it into the arguments
// of velk_send_message. The outputs point into |argv| (never copies); detail is null and value 0
// when absent. Returns 0, -EINVAL, or the negated errno of the value conversion (-ERANGE).
VELK_EXPORT int velk_verify_args(int argc, char** argv, const char** feature, const char** detail,
                                 long* value);

// Sets the tag of later velk_log_write lines; null restores "VELK-LIB". The string is not
// copied: it must stay valid (and is read anew) for as long as it is the tag. On a device a tag
// of the radio family (beginning with RIL, IMS or QC_RIL, or exactly HTC_RIL, AT, GSM, STK,
// SMS, CDMA or PHONE) sends the lines to the radio log buffer, not main: `logcat` shows them
// only with `-b radio`, and under the tag "use-Rlog/RLOG-<tag>" cut to 31 bytes, not the tag
// given here.
VELK_EXPORT void velk_log_init(const char* tag);

// Writes one printf-style line to the Android log under the client's tag. |level| is
// syslog-style: 7 is dropped unformatted, 5 and 6 are info, 4 is warning, anything else error.
// Lines are cut to 1023 bytes.
VELK_EXPORT void velk_log_write(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
