// The bare minimum of each road, done by hand with the same platform calls and the same bytes:
// what the library's figures are set against.
#pragma once

#include <binder/Parcel.h>
#include <utils/String16.h>

#include <cstddef>
#include <string>

namespace bench {

// The message that every road carries: feature "ABCD", |detail_size| bytes of 'd', value -42.
constexpr char kFeature[] = "ABCD";
constexpr long kValue = -42;
std::string detail_of(size_t detail_size);

// The spool record of that message, as the library writes it.
std::string spool_record(const std::string& detail);

// getuid, then open, flock, write, flock and close of |record| on the spool file: what the
// pre-boot road cannot do without. Returns 0 or -errno.
int bare_spool_append(const std::string& record);

// One lookup of "velk" and one one-way transaction of the message's parcel, built beforehand.
class BareSend {
  public:
    explicit BareSend(const std::string& detail);
    // 0, or -EFAULT when there is no service.
    int send() const;

  private:
    const android::String16 name_;
    android::Parcel data_;
};

// A formatted line handed to the host log: what a written velk_log_write line cannot skip.
void bare_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A call that does nothing, with the arguments of a dropped log line.
void empty_call(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace bench
