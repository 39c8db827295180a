/*
 * Each incoming transaction is copied whole under the mutex and answered with the one status given
 * at construction. A record therefore outlives the parcel it came from, and the list can be read
 * while another thread sends.
 */
#include "helpers/recording_binder.h"

#include <gtest/gtest.h>

namespace test {

std::vector<Transaction> RecordingBinder::transactions() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return transactions_;
}

android::status_t RecordingBinder::onTransact(uint32_t code, const android::Parcel& data,
                                              android::Parcel* reply, uint32_t flags) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The strong count is taken here because references that the sender holds may be gone once the
    // call returns.
    transactions_.push_back({code, flags, reply != nullptr,
                             std::vector<uint8_t>(data.data(), data.data() + data.dataSize()),
                             getStrongCount()});
    return answer_;
}

void PrintTo(const Message& m, std::ostream* os) {
    *os << ::testing::PrintToString(m.feature) << " " << ::testing::PrintToString(m.detail) << " "
        << m.value;
}

std::u16string u16(const android::String16& s) {
    return std::u16string(s.string(), s.size());
}

}  // namespace test
