#include <utils/RefBase.h>

namespace android {
namespace {

// Tells "never referenced" apart from "referenced once", so onFirstRef runs exactly once.
constexpr int32_t kInitialStrong = 1 << 28;

}  // namespace

RefBase::RefBase() : strong_(kInitialStrong) {}

RefBase::~RefBase() = default;

void RefBase::incStrong(const void* /*id*/) const {
    const int32_t before = strong_.fetch_add(1, std::memory_order_relaxed);
    if (before != kInitialStrong) return;
    strong_.fetch_sub(kInitialStrong, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    // Release so that every write through this reference happens before the delete below, and
    // acquire on the last one so that the destructor sees all of them.
    const int32_t before = strong_.fetch_sub(1, std::memory_order_release);
    if (before != 1) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    RefBase* const self = const_cast<RefBase*>(this);
    self->onLastStrongRef(id);
    delete self;
}

int32_t RefBase::getStrongCount() const {
    return strong_.load(std::memory_order_relaxed);
}

void RefBase::onFirstRef() {}

void RefBase::onLastStrongRef(const void* /*id*/) {}

}  // namespace android
