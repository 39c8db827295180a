// The system properties of a booted Android 9 device other than the two that the library reads:
// the benchmarks set them first, so that every property read searches an area as full as a
// device's.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

// A few hundred (name, value) pairs in a device's families (ro.build.*, ro.product.*,
// ro.boot.*, init.svc.*, ro.boottime.*, persist.*, dalvik.vm.*, vendor.*, sys.*, ...), with the
// lengths of names and values that those families have. Never "sys.boot_completed" or
// "ro.factory.factory_binary".
std::vector<std::pair<std::string, std::string>> device_properties();

}  // namespace bench
