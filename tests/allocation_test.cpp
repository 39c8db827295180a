// Heap blocks per call, counted at every allocation of this program (helpers/allocation_hook): a
// pre-boot message takes exactly one (the spool record's buffer), a written log line none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "fixture/device.h"
#include "helpers/allocation_hook.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "velk.h"

namespace {

std::atomic<int> g_blocks{0};

void count_block() {
    g_blocks.fetch_add(1, std::memory_order_relaxed);
}

// The blocks that |call| takes from the heap.
template <typename Call>
int blocks_taken(Call call) {
    g_blocks.store(0);
    test::set_allocation_hook(count_block);
    call();
    test::set_allocation_hook(nullptr);
    return g_blocks.load();
}

TEST(AllocationTest, APreBootMessageTakesOnlyTheSpoolRecordsBuffer) {
    test::reset_device();
    test::create_spool();
    const std::string outcome = test::in_child_as(1203, [] {
        // The first call probes the factory flag; the count is of a later one.
        if (velk_send_message("ABCD", "first", 1) != 0) return std::string("first call failed");
        int result = -1;
        const int blocks =
                blocks_taken([&result] { result = velk_send_message("ABCD", "detail", -42); });
        return "result " + std::to_string(result) + ", blocks " + std::to_string(blocks);
    });
    EXPECT_EQ(outcome, "result 0, blocks 1");
    EXPECT_EQ(test::read_file(test::spool_path()),
              "ABCD\x1f"
              "first\x1f"
              "1\nABCD\x1f"
              "detail\x1f-42\n");
}

TEST(AllocationTest, AWrittenLogLineTakesNoBlock) {
    test::reset_device();
    velk_log_write(3, "warm-up");
    EXPECT_EQ(blocks_taken([] {
                  velk_log_write(3, "Sending message: {'%s', '%s', %ld}", "ABCD", "detail", -42L);
              }),
              0);
    EXPECT_NE(test::read_file(test::device_path("logcat"))
                      .find("): Sending message: {'ABCD', 'detail', -42}\n"),
              std::string::npos);
}

}  // namespace
