// The emulated device as the fuzz targets need it: the one fixture's, with the log going
// nowhere, so that millions of records fill no disk.
#pragma once

namespace fuzz {

// Makes whatever of the device is missing, emptying nothing (the targets run side by side on
// one device), and sends the logcat file to /dev/null.
void prepare_device();

}  // namespace fuzz
