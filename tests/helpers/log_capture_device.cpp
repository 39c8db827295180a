// A device's capture: the log daemon holds every process's records, so the capture reads back
// those of this process that came after its start mark. Records reach the daemon over a
// datagram socket and are read back later, so each read first writes an end mark and waits for
// it: whatever this process logged before that mark is then in the daemon too.
#include <android/log.h>
#include <log/log_read.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "helpers/log_capture.h"

namespace test {
namespace {

constexpr char kMarkTag[] = "velk-test-mark";
// How long a read waits for its end mark to come back before it says so.
constexpr auto kMarkWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Writes a mark of this process's own, never written before, and returns its text.
std::string write_mark() {
    static std::atomic<unsigned> count{0};
    char text[48];
    snprintf(text, sizeof(text), "%d %u", getpid(), count.fetch_add(1));
    __android_log_write(ANDROID_LOG_INFO, kMarkTag, text);
    return text;
}

class LoggerList {
  public:
    // This process's records of the main log, read to the end without waiting for more.
    LoggerList()
        : list_(android_logger_list_open(LOG_ID_MAIN, ANDROID_LOG_RDONLY | ANDROID_LOG_NONBLOCK, 0,
                                         getpid())) {}
    ~LoggerList() {
        if (list_ != nullptr) android_logger_list_free(list_);
    }
    LoggerList(const LoggerList&) = delete;
    LoggerList& operator=(const LoggerList&) = delete;

    // The next record, or false at the end (or when the log cannot be read).
    bool next(LogRecord* record, bool* is_mark) {
        log_msg message = {};
        while (list_ != nullptr && android_logger_list_read(list_, &message) > 0) {
            // The payload: the priority byte, the tag and its NUL, the text and its NUL.
            const char* payload = message.msg();
            const size_t size = message.entry.len;
            if (payload == nullptr || size < 2) continue;
            const size_t tag_size = strnlen(payload + 1, size - 1);
            const size_t text_at = tag_size + 2;
            record->priority = static_cast<unsigned char>(payload[0]);
            record->tag.assign(payload + 1, tag_size);
            record->text.clear();
            if (text_at < size) {
                record->text.assign(payload + text_at, strnlen(payload + text_at, size - text_at));
            }
            *is_mark = record->tag == kMarkTag;
            return true;
        }
        return false;
    }

  private:
    logger_list* list_;
};

// The records between the marks |start| and |end|; false while |end| is not in the log yet.
bool read_between(const std::string& start, const std::string& end,
                  std::vector<LogRecord>* records) {
    LoggerList log;
    LogRecord record;
    bool is_mark = false;
    bool started = false;
    records->clear();
    while (log.next(&record, &is_mark)) {
        if (!is_mark) {
            if (started) records->push_back(record);
        } else if (record.text == start) {
            started = true;
        } else if (record.text == end) {
            return started;
        }
    }
    return false;
}

}  // namespace

struct LogCapture::State {
    std::mutex mutex;
    std::string mark;  // the mark that the capture wrote last, where its records begin
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    state_->mark = write_mark();
}

LogCapture::~LogCapture() = default;

std::vector<LogRecord> LogCapture::records() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    const std::string end = write_mark();
    std::vector<LogRecord> records;
    const auto deadline = std::chrono::steady_clock::now() + kMarkWait;
    while (!read_between(state_->mark, end, &records)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A capture that cannot read the log must fail the test, never pass it empty.
            return {{ANDROID_LOG_FATAL, kMarkTag,
                     "the log did not give back this capture's marks"}};
        }
        std::this_thread::sleep_for(kPoll);
    }
    return records;
}

void LogCapture::clear() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->mark = write_mark();
}

}  // namespace test
