// The remote end of a proxy inside the test's own process: it records every transaction that
// reaches it, so that a test can read the exact code, flags and parcel bytes a proxy sent.
#pragma once

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace test {

struct Transaction {
    uint32_t code;
    uint32_t flags;
    bool has_reply;
    std::vector<uint8_t> data;
    int32_t strong_refs;  // of the recording binder, while the transaction is under way
};

class RecordingBinder : public android::BBinder {
  public:
    explicit RecordingBinder(android::status_t answer = android::OK) : answer_(answer) {}

    std::vector<Transaction> transactions() const;

  protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

  private:
    const android::status_t answer_;
    mutable std::mutex mutex_;
    std::vector<Transaction> transactions_;
};

// One message as a service receives it.
struct Message {
    std::u16string feature, detail;
    int64_t value;
    bool operator==(const Message& other) const {
        return feature == other.feature && detail == other.detail && value == other.value;
    }
};

void PrintTo(const Message& m, std::ostream* os);

std::u16string u16(const android::String16& s);

}  // namespace test
