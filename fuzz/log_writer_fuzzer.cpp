// Both log writers with arbitrary text: each call writes exactly one record (none at level 7)
// whose text is the rendered line's first 1023 bytes, under the tag and priority that the
// level and the writer select.
//
// Input: a level byte (signed), a byte choosing the writer, the client tag and the format,
// a 2-byte field width, then the text. The width pads the text on the left ("%*s"), so that
// short inputs reach past the cut.
#include <android/log.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/test_hooks.h"
#include "logging/log_channel.h"
#include "support/check.h"
#include "support/device.h"
#include "support/log_records.h"
#include "velk.h"

namespace {

constexpr size_t kMaxLineBytes = 1023;

int expected_priority(int level) {
    if (level == 5 || level == 6) return ANDROID_LOG_INFO;
    if (level == 4) return ANDROID_LOG_WARN;
    return ANDROID_LOG_ERROR;
}

// Tags live as long as the process: the channel keeps the pointer, not the characters.
const char* const kTags[] = {nullptr, "", "FUZZ", "a-much-longer-client-tag"};
// What velk_log_write uses: null until a tag is set, and the default after a null one.
const char* g_client_tag = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::prepare_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int level = static_cast<int8_t>(data[0]);
    const bool client_writer = (data[1] & 1) != 0;
    const bool set_tag = (data[1] & 2) != 0;
    const char* const tag = kTags[(data[1] >> 2) & 3];
    const bool padded = (data[1] & 16) != 0;
    const int width = (data[2] | data[3] << 8) % 3000;
    const std::string argument(reinterpret_cast<const char*>(data + 4), size - 4);
    const char* const text = argument.c_str();  // up to its first NUL

    if (set_tag) {
        velk_log_init(tag);
        g_client_tag = tag != nullptr ? tag : "VELK-LIB";
    }
    std::string rendered = text;
    if (padded && rendered.size() < static_cast<size_t>(width)) {
        rendered.insert(0, static_cast<size_t>(width) - rendered.size(), ' ');
    }

    std::vector<test::LogRecord> records;
    host::set_log_sink(fuzz::capture_log_record, &records);
    if (client_writer) {
        if (padded) {
            velk_log_write(level, "%*s", width, text);
        } else {
            velk_log_write(level, "%s", text);
        }
    } else if (padded) {
        libvelk_log_write(level, "%*s", width, text);
    } else {
        libvelk_log_write(level, "%s", text);
    }
    host::set_log_sink(nullptr, nullptr);
    // The first velk_log_write stores the default tag, even one that writes nothing.
    if (client_writer && g_client_tag == nullptr) g_client_tag = "VELK-LIB";

    if (level == 7) {
        FUZZ_CHECK(records.empty());
        return 0;
    }
    FUZZ_CHECK(records.size() == 1);
    FUZZ_CHECK(records[0].priority == expected_priority(level));
    FUZZ_CHECK(records[0].tag == (client_writer ? g_client_tag : "VELK-LIB"));
    FUZZ_CHECK(records[0].text == rendered.substr(0, kMaxLineBytes));
    return 0;
}
