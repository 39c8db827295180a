// The files of the property area in <device root>/dev: the area, __properties__, which every
// user of the device reads and only its owner writes, as only init sets properties on a device;
// and the setters' lock, __properties__.lock, which only the owner can open, so that no other
// user can hold up a set. Nothing follows a symlink, and the area is published whole: a new one
// is formatted under another name and renamed into place.
#pragma once

#include <android-base/unique_fd.h>

#include "property_area.h"

namespace host::properties {

// Maps the area read-only, once its type, size and header are checked. Null, with errno set,
// when there is none or it is not an area of this build. Creates nothing.
const Area* map_area_for_reading();
void unmap_area(const Area* area);

// What a set or a reset does with a file in the area's place that is not an area of this
// build (of an earlier layout, or grown or cut by its owner).
enum class Unusable {
    kRefuse,   // leaves it as it is: a set fails
    kReplace,  // puts a new area in its place, as a boot does; whoever mapped it keeps it
};

// The area mapped for one set or reset, with the setters' lock held, and created (with the
// folder dev/) when the device has none yet; unmapped and unlocked when the call is done.
class WritableArea {
  public:
    explicit WritableArea(Unusable unusable);
    ~WritableArea();
    WritableArea(const WritableArea&) = delete;
    WritableArea& operator=(const WritableArea&) = delete;

    // Null, with errno set, when there is no device root, or the lock or the area cannot be had.
    Area* get() const { return area_; }

  private:
    android::base::unique_fd dir_;
    android::base::unique_fd lock_;
    Area* area_ = nullptr;
};

}  // namespace host::properties
