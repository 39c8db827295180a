// Heap blocks per call, counted by wrapping the C library's allocator in this program: a
// pre-boot message takes exactly one (the spool record's buffer), a written log line none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "fixture/device.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "velk.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_blocks{0};

void count_block() {
    if (g_counting.load(std::memory_order_relaxed)) g_blocks.fetch_add(1);
}

// The blocks that |call| takes from the heap.
template <typename Call>
int blocks_taken(Call call) {
    g_blocks.store(0);
    g_counting.store(true);
    call();
    g_counting.store(false);
    return g_blocks.load();
}

}  // namespace

// Every allocation of the process, operator new's included, comes through these.
extern "C" void* malloc(size_t size) {
    count_block();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    count_block();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    count_block();
    return __libc_realloc(block, size);
}

extern "C" void* memalign(size_t alignment, size_t size) {
    count_block();
    return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    count_block();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** block, size_t alignment, size_t size) {
    count_block();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}

extern "C" void free(void* block) {
    __libc_free(block);
}

namespace {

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
