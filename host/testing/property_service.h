// The emulated device's property service, as init's is on a device: a process that keeps the
// test's user ID, which owns the property area, and sets properties for test processes that
// gave theirs up (a set of their own returns -1, as only the owner sets).
#pragma once

#include <sys/types.h>

namespace test {

class PropertyService {
  public:
    PropertyService();   // Starts the service process.
    ~PropertyService();  // Ends it.
    PropertyService(const PropertyService&) = delete;
    PropertyService& operator=(const PropertyService&) = delete;

    // What __system_property_set(|name|, |value|) returned in the service; -1 without one.
    // From one thread at a time, in any process forked after the service started.
    int set(const char* name, const char* value) const;

  private:
    pid_t pid_ = -1;
    int requests_ = -1;  // name NUL value NUL, written whole
    int answers_ = -1;   // one byte: '0' set, '1' refused
};

}  // namespace test
