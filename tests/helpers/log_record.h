// One record of the Android log as a test sees it: the capture's, the fuzz targets' sink's and
// the brief-format check's. Only the C++ library, so the platform's own programs can use it too.
#pragma once

#include <string>

namespace test {

struct LogRecord {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogRecord& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
};

}  // namespace test
