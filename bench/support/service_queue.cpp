#include "support/service_queue.h"

#include <dirent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <chrono>
#include <cstdlib>

namespace bench {
namespace {

bool is_connected_seqpacket(int fd) {
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof(domain);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) {
        return false;
    }
    size = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
        return false;
    }
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof(peer);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

// The process's connections to services: how many, and the last one found.
int find_connections(int* count) {
    *count = 0;
    DIR* const listing = opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    int found = -1;
    while (const dirent* const entry = readdir(listing)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(listing) && is_connected_seqpacket(fd)) {
            found = fd;
            ++*count;
        }
    }
    closedir(listing);
    return found;
}

}  // namespace

bool ServiceQueue::wait_until_read() {
    int queued = 0;
    if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &queued) != 0) {
        int connections = 0;
        fd_ = find_connections(&connections);
        // No connection, nothing sent; with two, the service's is not known.
        if (connections != 1) return connections == 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ioctl(fd_, SIOCOUTQ, &queued) == 0) {
        if (queued == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        sched_yield();
    }
    return false;
}

}  // namespace bench
