// The spool's value text, held against the C library's own "%ld" on a table of values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "spool/value_text.h"

namespace {

std::string printf_text(long value) {
    char text[32];
    const int size = snprintf(text, sizeof(text), "%ld", value);
    return std::string(text, static_cast<size_t>(size));
}

std::string written_text(long value) {
    // One byte more than the writer may use, set apart before its bound, so that a write past
    // the bound shows.
    char text[1 + velk::kMaxValueText];
    text[0] = '#';
    char* const end = text + sizeof(text);
    const char* const start = velk::write_value_text(value, end);
    EXPECT_GE(start, text + 1) << "longer than the bound for " << value;
    EXPECT_EQ(text[0], '#') << "written past the bound for " << value;
    return std::string(start, static_cast<size_t>(end - start));
}

std::vector<long> table() {
    using Limits = std::numeric_limits<long>;
    std::vector<long> values = {
            0, 1, -1, Limits::max(), Limits::min(), Limits::max() - 1, Limits::min() + 1};
    // Each power of ten that a long holds, its neighbours, and their negatives: where the
    // number of digits changes.
    for (long power = 1;; power *= 10) {
        for (const long near : {power - 1, power, power + 1}) {
            values.push_back(near);
            values.push_back(-near);
        }
        if (power > Limits::max() / 10) break;  // 10^18, the last one
    }
    // Seeded, so that a failure comes back on the next run: values of every magnitude.
    std::mt19937_64 random(20180806);
    for (int i = 0; i < 2000; ++i) {
        const auto bits = static_cast<long>(random());
        values.push_back(bits >> (random() % 64));
    }
    return values;
}

TEST(ValueTextTest, WritesWhatPercentLdWrites) {
    for (const long value : table()) {
        ASSERT_EQ(written_text(value), printf_text(value)) << value;
    }
}

}  // namespace
