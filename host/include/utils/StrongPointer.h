// Host stand-in for the platform's strong pointer to a RefBase object.
#pragma once

#include <cstddef>
#include <utility>

namespace android {

// Keeps an object alive by holding one strong reference to it for as long as the pointer is not
// null. Copies and assignments from raw pointers take a reference of their own through acquire()
// or reset(), while moves hand over the existing one and leave the source null. The destructor
// gives the reference back, which deletes a RefBase object if it was the last. Comparisons look at
// addresses only.
template <typename T>
class sp {
  public:
    sp() : ptr_(nullptr) {}
    sp(T* other) : ptr_(other) { acquire(); }  // NOLINT(google-explicit-constructor)
    sp(const sp<T>& other) : ptr_(other.ptr_) { acquire(); }
    // The count stays as it was: nulling |other| keeps its destructor from dropping the reference
    // that now belongs here.
    sp(sp<T>&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    template <typename U>
    sp(U* other) : ptr_(other) {  // NOLINT(google-explicit-constructor)
        acquire();
    }
    template <typename U>
    sp(const sp<U>& other) : ptr_(other.get()) {  // NOLINT(google-explicit-constructor)
        acquire();
    }
    template <typename U>
    sp(sp<U>&& other) : ptr_(other.get()) {  // NOLINT(google-explicit-constructor)
        // Takes over the reference |other| held without touching the count.
        other.ptr_ = nullptr;
    }
    ~sp() { release(); }

    sp& operator=(const sp<T>& other) { return reset(other.ptr_); }
    sp& operator=(sp<T>&& other) noexcept {
        // Without this check a self-move would drop the reference and end up null.
        if (this != &other) {
            release();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    sp& operator=(T* other) { return reset(other); }
    template <typename U>
    sp& operator=(const sp<U>& other) {
        return reset(other.get());
    }
    template <typename U>
    sp& operator=(U* other) {
        return reset(other);
    }

    void clear() { reset(nullptr); }

    T* get() const { return ptr_; }
    // Neither this nor operator-> checks for null; the caller must.
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    template <typename U>
    bool operator==(const sp<U>& other) const {
        return ptr_ == other.get();
    }
    template <typename U>
    bool operator!=(const sp<U>& other) const {
        return ptr_ != other.get();
    }
    template <typename U>
    bool operator==(const U* other) const {
        return ptr_ == other;
    }
    template <typename U>
    bool operator!=(const U* other) const {
        return ptr_ != other;
    }
    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }

  private:
    // sp<U> is a separate class for each U, and the converting move has to null the other's ptr_.
    template <typename U>
    friend class sp;

    void acquire() {
        if (ptr_ != nullptr) ptr_->incStrong(this);
    }
    // Leaves ptr_ as it was, so a caller must overwrite it or be done with the pointer.
    void release() {
        if (ptr_ != nullptr) ptr_->decStrong(this);
    }
    // Takes the new reference before dropping the old one, so that assigning an object to the
    // pointer that already holds its last reference does not delete it.
    sp& reset(T* other) {
        if (other != nullptr) other->incStrong(this);
        T* const old = ptr_;
        // Switched before the old object is let go, so a destructor run by decStrong that looks at
        // this pointer finds the new value.
        ptr_ = other;
        if (old != nullptr) old->decStrong(this);
        return *this;
    }

    T* ptr_;
};

// With the raw pointer or nullptr on the left, these swap the sides and use the members.
template <typename T, typename U>
bool operator==(const U* left, const sp<T>& right) {
    return right == left;
}
template <typename T, typename U>
bool operator!=(const U* left, const sp<T>& right) {
    return right != left;
}
template <typename T>
bool operator==(std::nullptr_t, const sp<T>& right) {
    return right == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const sp<T>& right) {
    return right != nullptr;
}

}  // namespace android
