// The files of the property areas in <device root>/dev: the folder __properties__ with one area
// per context, named as the context, which every user of the device reads and only its owner
// writes, as only init sets properties on a device; and the setters' lock, __properties__.lock,
// which only the owner can open, so that no other user can hold up a set. Nothing follows a
// symlink, and an area is published whole: a new one is formatted under another name and
// renamed into place.
#pragma once

#include <android-base/unique_fd.h>

#include <cstddef>

#include "property_area.h"

namespace host::properties {

// Maps the area of |context| read-only, once its type, size and header are checked. Null, with
// errno set, when there is none, no descriptor is free, or it is not an area of this build.
// Creates nothing.
const Area* map_area_for_reading(size_t context);
void unmap_area(const Area* area);

// What a set or a reset does with a file in an area's place that is not an area of this build
// (of an earlier layout, or grown or cut by its owner), or with a file in the folder's place.
enum class Unusable {
    kRefuse,   // leaves it as it is: a set fails
    kReplace,  // puts a new area in its place, as a boot does; whoever mapped it keeps it
};

// The area of |context| mapped for one set or reset, with the setters' lock held, and created
// (with the folders) when the device has none yet; unmapped and unlocked when the call is done.
// A set that a setter killed halfway left pending is finished first.
class WritableArea {
  public:
    WritableArea(size_t context, Unusable unusable);
    ~WritableArea();
    WritableArea(const WritableArea&) = delete;
    WritableArea& operator=(const WritableArea&) = delete;

    // Null, with errno set, when there is no device root, or the lock or the area cannot be had.
    Area* get() const { return area_; }

  private:
    android::base::unique_fd dir_;
    android::base::unique_fd lock_;
    android::base::unique_fd areas_;
    Area* area_ = nullptr;
};

}  // namespace host::properties
