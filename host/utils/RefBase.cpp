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
    // Release so that every access through this reference happens before the delete below, and
    // acquire so that the last one, which deletes, sees all of them. Not a release and a fence:
    // ThreadSanitizer does not see a fence's acquire, and takes the delete for a race.
    const int32_t before = strong_.fetch_sub(1, std::memory_order_acq_rel);
    if (before != 1) return;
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
