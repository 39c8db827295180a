#include "helpers/allocation_hook.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VELK_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

std::atomic<test::AllocationHook> g_hook{nullptr};

void call_hook() {
    if (const test::AllocationHook hook = g_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace

namespace test {

void set_allocation_hook(AllocationHook hook) {
    g_hook.store(hook, std::memory_order_relaxed);
}

}  // namespace test

#ifdef VELK_SANITIZER_ALLOCATOR
namespace {
// The sanitizer takes its two hooks only together; a free calls nothing.
const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t) { call_hook(); }, [](const volatile void*) {});
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

extern "C" void* malloc(size_t size) {
    call_hook();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    call_hook();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    call_hook();
    return __libc_realloc(block, size);
}

extern "C" void* memalign(size_t alignment, size_t size) {
    call_hook();
    return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    call_hook();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** block, size_t alignment, size_t size) {
    call_hook();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}

extern "C" void free(void* block) {
    __libc_free(block);
}
#endif
