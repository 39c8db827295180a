// Host stand-in for the platform's intrusive reference count. Strong references only: nothing in
// the library holds a weak one.
#pragma once

#include <atomic>
#include <cstdint>

namespace android {

class RefBase {
  public:
    void incStrong(const void* id) const;
    // Deletes the object when this was the last strong reference.
    void decStrong(const void* id) const;
    // As on the platform, an object never referenced reports a large initial value, not 0.
    int32_t getStrongCount() const;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

  protected:
    RefBase();
    virtual ~RefBase();

    // Called once, when the first strong reference is taken: the object is fully built by then.
    virtual void onFirstRef();
    // Called just before the last strong reference lets the object go.
    virtual void onLastStrongRef(const void* id);

  private:
    mutable std::atomic<int32_t> strong_;
};

}  // namespace android
