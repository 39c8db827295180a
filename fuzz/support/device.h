// The emulated device as the fuzz targets need it: the spool file there, and the log
// going nowhere, so that millions of records fill no disk.
#pragma once

#include <string>

namespace fuzz {

std::string spool_path();

// Creates the device's folders and the spool file; sends the logcat file to /dev/null.
void prepare_device();

}  // namespace fuzz
