// The bare minimum of each route, done by hand with the same platform calls and the same bytes:
// what the library's figures are set against. Only the platform's pieces (the host stand-ins)
// and the C library, so that velk_bare, a whole process of them, holds nothing of libvelk.
#pragma once

#include <binder/Parcel.h>
#include <utils/String16.h>

#include <cstddef>
#include <string>

namespace bench {

// The message that every route carries: feature "ABCD", a detail of 'd's, value -42.
constexpr char kFeature[] = "ABCD";
constexpr long kValue = -42;
constexpr char kValueText[] = "-42";  // as a command line gives it
std::string detail_of(size_t detail_size);
// A detail of |detail_size| bytes with a two-byte character ("\xc3\xa9") after every nine 'd's,
// filled up with 'd's at its end so that no character is cut: what the ASCII road cannot take.
std::string two_byte_detail_of(size_t detail_size);

// The spool record of that message, as the library writes it.
std::string spool_record(const std::string& detail);

// The whitelist's getuid, then open, flock, the reservation of |size| bytes (lseek, fallocate),
// write, flock and close of the |size| bytes of |record| on the spool file: what the pre-boot
// route cannot do without. Returns 0, -1 for a caller other than UID 1203, or -errno.
int bare_spool_append(const char* record, size_t size);
// The same without the reservation (getuid, open, flock, write, flock, close): the floor of an
// append that a full file system may tear, against which the reservation's cost shows.
int bare_spool_append_unreserved(const char* record, size_t size);

// The parcel of one message, built once, and its sending: one lookup of "velk" and one one-way
// transaction.
class BareSend {
  public:
    BareSend(const char* feature, const char* detail, long value);
    // 0; -EFAULT when there is no service; the binder's status when it refused the transaction.
    int send() const;

  private:
    const android::String16 name_;
    android::Parcel data_;
};

// The whole job of a message through the same host stand-ins, without libvelk: what the library
// cannot do less than, so that its ratio to these counts only the library's own way of doing it.
// Before boot: the read of "sys.boot_completed" (-EBUSY unless it says the device has not booted),
// the caller check (-1 for a caller other than UID 1203), the file-size limit (getrlimit), the
// record built in a heap buffer sized from the fields, its append as bare_spool_append makes it
// (-EFBIG when it would end beyond the limit), and the buffer freed. 0 or -errno.
int whole_job_spool_message(const char* feature, const char* detail, long value);
// After boot: the read of "sys.boot_completed" (-EBUSY unless it is "1"), the check that
// descriptor 0 is open (fcntl; "/dev/null" held on it for the lookup when it is not), the lookup
// of "velk" (-EFAULT without a service), feature and detail in UTF-16 (a text of ASCII bytes
// widened unit by unit, any other converted from UTF-8), the parcel built anew and sent one-way.
// 0, or the binder's status.
int whole_job_send(const char* feature, const char* detail, long value);
// The same with feature and detail always converted from UTF-8, the road that every text took
// before ASCII was widened: the "before" of that change, measured live.
int whole_job_send_converting(const char* feature, const char* detail, long value);

// A String16 made from the |size| bytes of |utf8| and freed: its size in UTF-16 units.
size_t string16_units(const char* utf8, size_t size);

// A whole message as the library routes it, bare, its value as a command line gives it
// (decimal text): the read of "sys.boot_completed", then a BareSend made and sent, or the record
// put together and appended by bare_spool_append. Returns what they return (-EINVAL for a
// record beyond the spool's bounds).
int bare_message(const char* feature, const char* detail, const char* value);

// A formatted line handed to the host log: what a written velk_log_write line cannot skip.
void bare_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A call that does nothing, with the arguments of a dropped log line.
void empty_call(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace bench
