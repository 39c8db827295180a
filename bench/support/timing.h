// The clock of the benchmarks, and the median of what it measured.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

// Monotonic nanoseconds, read through the vDSO without a system call.
inline double now_ns() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) * 1e9 + static_cast<double>(at.tv_nsec);
}

// The median of |values|, which is not empty.
inline double median(std::vector<double> values) {
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle] + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

}  // namespace bench
