#include "area_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>  // renameat
#include <string>

#include "property_contexts.h"

namespace host::properties {
namespace {

using android::base::unique_fd;

constexpr char kDeviceDir[] = VELK_DEVICE_ROOT "/dev";
constexpr char kAreasName[] = "__properties__";
constexpr char kLockName[] = "__properties__.lock";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder that holds the area, itself no symlink; when |create|, made if the device root
// exists.
int open_device_dir(bool create) {
    const int dir = open(kDeviceDir, kFolderFlags);
    if (dir >= 0 || errno != ENOENT || !create) return dir;
    if (mkdir(kDeviceDir, 0755) != 0 && errno != EEXIST) return -1;
    return open(kDeviceDir, kFolderFlags);
}

// The folder of the areas, itself no symlink, made when missing. In place of a file (an area of
// an earlier build) a new folder is made only when |unusable| says so. The caller holds the
// setters' lock.
int open_areas_dir(int dir, Unusable unusable) {
    const int areas = openat(dir, kAreasName, kFolderFlags);
    if (areas >= 0 || (errno != ENOENT && errno != ENOTDIR)) return areas;
    if (errno == ENOTDIR) {
        struct stat status {};
        if (unusable == Unusable::kRefuse ||
            fstatat(dir, kAreasName, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || unlinkat(dir, kAreasName, 0) != 0) {
            errno = ENOTDIR;
            return -1;
        }
    }
    if (mkdirat(dir, kAreasName, 0755) != 0 && errno != EEXIST) return -1;
    return openat(dir, kAreasName, kFolderFlags);
}

// The setters' lock, taken; -1 when it cannot be had. It is a file of its own, open to its
// owner only: a lock that another user could open, the area's included, they could also hold.
int lock_setters(int dir) {
    const int fd = openat(dir, kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Maps |fd| when it is an area of this build: a regular file of the area's size that carries
// this build's header. Null otherwise, with errno EINVAL.
Area* map_checked(int fd, bool writable) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return nullptr;
    if (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(kAreaSize)) {
        errno = EINVAL;
        return nullptr;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* const memory = mmap(nullptr, kAreaSize, protection, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return nullptr;
    Area* const area = static_cast<Area*>(memory);
    if (area->header.magic.load(std::memory_order_relaxed) != kMagic ||
        area->header.version.load(std::memory_order_relaxed) != kVersion) {
        munmap(memory, kAreaSize);
        errno = EINVAL;
        return nullptr;
    }
    return area;
}

std::string new_name(size_t context) {
    return std::string(kContexts[context]) + ".new";
}

// A new area under a name of its own, mapped for writing.
Area* format_new_area(int dir, const char* name) {
    const unique_fd fd(openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return nullptr;
    // Allocated at once, so that no store into the mapping can find the disk full later.
    const int error = posix_fallocate(fd.get(), 0, static_cast<off_t>(kAreaSize));
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    void* const memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) return nullptr;
    Area* const area = static_cast<Area*>(memory);
    area->header.version.store(kVersion, std::memory_order_relaxed);
    area->header.magic.store(kMagic, std::memory_order_relaxed);
    return area;
}

// Formats a new area and renames it into the area's place, so that nobody ever opens an area
// half made. The caller holds the setters' lock: nobody else makes one meanwhile.
Area* create_area(int dir, size_t context) {
    const std::string name = new_name(context);
    // Left by a creator that died before its rename.
    if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return nullptr;
    Area* const area = format_new_area(dir, name.c_str());
    if (area != nullptr && renameat(dir, name.c_str(), dir, kContexts[context]) == 0) return area;
    const int error = errno;
    unmap_area(area);
    unlinkat(dir, name.c_str(), 0);
    errno = error;
    return nullptr;
}

Area* map_for_writing(int dir, size_t context, Unusable unusable) {
    const unique_fd fd(openat(dir, kContexts[context], O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? create_area(dir, context) : nullptr;
    Area* const area = map_checked(fd.get(), true);
    if (area != nullptr || errno != EINVAL || unusable == Unusable::kRefuse) return area;
    return create_area(dir, context);
}

}  // namespace

const Area* map_area_for_reading(size_t context) {
    int areas = -1;
    {
        const unique_fd dir(open_device_dir(false));
        if (dir.get() < 0) return nullptr;
        areas = openat(dir.get(), kAreasName, kFolderFlags);
    }
    const unique_fd areas_dir(areas);
    if (areas_dir.get() < 0) return nullptr;
    const unique_fd fd(openat(areas, kContexts[context], O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return nullptr;
    return map_checked(fd.get(), false);
}

void unmap_area(const Area* area) {
    if (area != nullptr) munmap(const_cast<Area*>(area), kAreaSize);
}

WritableArea::WritableArea(size_t context, Unusable unusable)
    : dir_(open_device_dir(true)),
      lock_(dir_.get() >= 0 ? lock_setters(dir_.get()) : -1),
      areas_(lock_.get() >= 0 ? open_areas_dir(dir_.get(), unusable) : -1) {
    if (areas_.get() >= 0) area_ = map_for_writing(areas_.get(), context, unusable);
    if (area_ != nullptr) finish_pending_set(*area_);
}

WritableArea::~WritableArea() {
    unmap_area(area_);
    // Given back at once, not at close: a child forked meanwhile shares the descriptor.
    if (lock_.get() >= 0) flock(lock_.get(), LOCK_UN);
}

}  // namespace host::properties
