// Another user of the device holding a file's lock: a process that takes user ID |uid|, opens
// the file read-only and takes its flock, if it can, and holds it until this object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

class LockHolder {
  public:
    LockHolder(uid_t uid, const std::string& path);
    ~LockHolder();  // Lets the holder go and waits for it.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the holder opened the file and holds its lock.
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace test
