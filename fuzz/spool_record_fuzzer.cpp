// save_velk_to_file with arbitrary feature code, detail and value bytes: the spool file must
// hold exactly the records written, each field as the writer cuts it (up to its first NUL,
// then to 4095 bytes), and split back into those records wherever no field holds a separator.
// Each input leaves no descriptor open and no lock on the spool behind.
//
// Input: up to four records, each an 8-byte value and two fields. A field is a 2-byte length
// L, a 1-byte piece length K and K bytes, repeated to L bytes, so that short inputs reach
// past the 4095-byte cut.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "spool/spool_file.h"
#include "support/check.h"
#include "support/device.h"

namespace {

constexpr size_t kMaxFieldBytes = 4095;
constexpr size_t kMaxRecords = 4;

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }

    template <typename T>
    T take() {
        T value{};
        const size_t count = sizeof(T) < size_ - at_ ? sizeof(T) : size_ - at_;
        memcpy(&value, data_ + at_, count);
        at_ += count;
        return value;
    }

    std::string field() {
        const size_t length = take<uint16_t>() % 9000;
        size_t piece = take<uint8_t>();
        if (piece > size_ - at_) piece = size_ - at_;
        const std::string bytes(reinterpret_cast<const char*>(data_ + at_), piece);
        at_ += piece;
        std::string field;
        while (!bytes.empty() && field.size() < length) field += bytes;
        field.resize(bytes.empty() ? 0 : length);
        return field;
    }

  private:
    const uint8_t* const data_;
    const size_t size_;
    size_t at_ = 0;
};

struct Message {
    std::string feature;  // as handed over: may hold NULs, where the C string ends
    std::string detail;
    long value;
};

// What the writer takes of a field: the C string, at most 4095 bytes of it.
std::string as_written(const std::string& field) {
    const size_t c_string = strnlen(field.c_str(), field.size());
    return field.substr(0, c_string < kMaxFieldBytes ? c_string : kMaxFieldBytes);
}

std::string decimal(long value) {
    unsigned long magnitude =
            value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return value < 0 ? "-" + digits : digits;
}

std::string read_spool() {
    std::string content;
    const int fd = open(test::spool_path().c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char chunk[8192];
    for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) {
        content.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return content;
}

void empty_spool() {
    FUZZ_CHECK(truncate(test::spool_path().c_str(), 0) == 0);
}

// A reader's view: records end at newlines, fields at 0x1F.
std::vector<std::vector<std::string>> split_records(const std::string& content) {
    std::vector<std::vector<std::string>> records;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);  // every record ends with its newline
        std::vector<std::string> fields;
        for (size_t field = start;;) {
            const size_t separator = content.find('\x1f', field);
            if (separator == std::string::npos || separator > end) {
                fields.push_back(content.substr(field, end - field));
                break;
            }
            fields.push_back(content.substr(field, separator - field));
            field = separator + 1;
        }
        records.push_back(fields);
        start = end + 1;
    }
    return records;
}

// The descriptors open in this process, but the one that lists them.
std::vector<int> open_descriptors() {
    std::vector<int> descriptors;
    DIR* const folder = opendir("/proc/self/fd");
    FUZZ_CHECK(folder != nullptr);
    for (const dirent* entry; (entry = readdir(folder)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd != dirfd(folder)) descriptors.push_back(fd);
    }
    closedir(folder);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

// Whether another open file description can take the spool's lock at once, as the next writer
// must: a lock stays only while a descriptor that holds it does.
bool spool_unlocked() {
    const int fd = open(test::spool_path().c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    const bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return unlocked;
}

bool holds_separator(const std::string& field) {
    return field.find_first_of("\x1f\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::prepare_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    std::vector<Message> messages;
    while (!input.empty() && messages.size() < kMaxRecords) {
        Message message;
        message.value = input.take<int64_t>();
        message.feature = input.field();
        message.detail = input.field();
        messages.push_back(message);
    }

    empty_spool();
    const std::vector<int> descriptors_before = open_descriptors();
    std::string expected;
    bool separable = true;
    for (const Message& message : messages) {
        FUZZ_CHECK(save_velk_to_file(message.feature.c_str(), message.detail.c_str(),
                                     message.value) == 0);
        const std::string feature = as_written(message.feature);
        const std::string detail = as_written(message.detail);
        expected += feature + '\x1f' + detail + '\x1f' + decimal(message.value) + '\n';
        separable = separable && !holds_separator(feature) && !holds_separator(detail);
    }
    // The lock first: a descriptor left behind that still holds it is the worse of the two.
    FUZZ_CHECK(spool_unlocked());
    FUZZ_CHECK(open_descriptors() == descriptors_before);
    const std::string content = read_spool();
    FUZZ_CHECK(content == expected);
    if (separable) {
        const std::vector<std::vector<std::string>> records = split_records(content);
        FUZZ_CHECK(records.size() == messages.size());
        for (size_t i = 0; i < records.size(); ++i) {
            FUZZ_CHECK(records[i].size() == 3);
            FUZZ_CHECK(records[i][0] == as_written(messages[i].feature));
            FUZZ_CHECK(records[i][1] == as_written(messages[i].detail));
            FUZZ_CHECK(records[i][2] == decimal(messages[i].value));
        }
    }
    return 0;
}
