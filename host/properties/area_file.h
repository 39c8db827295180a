// The file of the property area, <device root>/dev/__properties__: opened without following a
// symlink, created and formatted by whoever first needs it, as init does on a device.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include "property_area.h"

namespace host::properties {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        // close is never retried: on EINTR the descriptor is already gone.
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The area's lock, held while it is formatted, set or emptied. Readers never take it.
class AreaLock {
  public:
    explicit AreaLock(int fd);
    ~AreaLock() {
        if (held_) flock(fd_, LOCK_UN);
    }
    AreaLock(const AreaLock&) = delete;
    AreaLock& operator=(const AreaLock&) = delete;

    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// Opens the area file, creating and formatting it when it is missing or was left unformatted.
// It is opened for writing when permitted; read-only otherwise unless |writable|. Never creates
// the device root itself: without it there is no device. Returns -1 with errno set.
int open_area(bool writable);

// Maps the area of |fd|, once its type, size and header are checked. Null when they are not.
Area* map_area(int fd, bool writable);
void unmap_area(const Area* area);

// An area mapped for one set or reset, unmapped when the call is done.
class WritableArea {
  public:
    explicit WritableArea(int fd) : area_(map_area(fd, true)) {}
    ~WritableArea() { unmap_area(area_); }
    WritableArea(const WritableArea&) = delete;
    WritableArea& operator=(const WritableArea&) = delete;

    Area* get() const { return area_; }

  private:
    Area* area_;
};

}  // namespace host::properties
