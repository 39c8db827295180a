// The host build's capture: the log stand-in hands each record of this process to its sink.
#include <mutex>

#include "helpers/log_capture.h"
#include "host/test_hooks.h"

namespace test {

struct LogCapture::State {
    std::mutex mutex;
    std::vector<LogRecord> records;

    static void on_record(int priority, const char* tag, const char* text, void* cookie) {
        auto* self = static_cast<State*>(cookie);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back({priority, tag, text});
    }
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    host::set_log_sink(&State::on_record, state_.get());
}

LogCapture::~LogCapture() {
    host::set_log_sink(nullptr, nullptr);
}

std::vector<LogRecord> LogCapture::records() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records;
}

void LogCapture::clear() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}

}  // namespace test
