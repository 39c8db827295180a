/*
 * Forks a child that reads requests from one pipe, sets each property under its own user ID and
 * answers on a second pipe. set() writes one request and blocks for its answer, so a caller sees
 * an ordinary synchronous call. The child's life hangs on the request pipe: it ends once no
 * process holds the write end.
 */
#include "testing/property_service.h"

#include <fcntl.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace test {
namespace {

// A pipe keeps no message borders, so bytes are gathered until the second NUL. For "a", "b" the
// request is a NUL b NUL: the name starts at 0 and the value at strlen("a") + 1 = 2.
void serve(int requests, int answers) {
    std::string request;
    int fields = 0;
    for (;;) {
        char byte = 0;
        const ssize_t got = read(requests, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return;  // every client is gone
        request.push_back(byte);
        if (byte != '\0' || ++fields < 2) continue;
        const char* const name = request.c_str();
        const char answer = __system_property_set(name, name + strlen(name) + 1) == 0 ? '0' : '1';
        if (write(answers, &answer, 1) != 1) return;
        request.clear();
        fields = 0;
    }
}

}  // namespace

PropertyService::PropertyService() {
    int requests[2], answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0) return;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A copy of the write end left open here would keep serve() from ever seeing the end of
        // its requests.
        close(requests[1]);
        close(answers[0]);
        serve(requests[0], answers[1]);
        _exit(0);
    }
    close(requests[0]);
    close(answers[1]);
    if (pid_ < 0) {
        close(requests[1]);
        close(answers[0]);
        return;
    }
    requests_ = requests[1];
    answers_ = answers[0];
}

PropertyService::~PropertyService() {
    // Closing comes before waiting, as the end of the requests is what makes the child exit. A
    // forked client that still holds a copy delays this until it exits too.
    if (requests_ >= 0) close(requests_);
    if (answers_ >= 0) close(answers_);
    while (pid_ > 0 && waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int PropertyService::set(const char* name, const char* value) const {
    std::string request = name;
    request.push_back('\0');
    request += value;
    // An empty value still sends its NUL: "a" with "" is three bytes.
    request.push_back('\0');
    char answer = 0;
    if (requests_ < 0 ||
        write(requests_, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
        read(answers_, &answer, 1) != 1) {
        return -1;
    }
    return answer == '0' ? 0 : -1;
}

}  // namespace test
