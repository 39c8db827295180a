// velk_send_message: the factory gate, the boot gate and the two delivery routes.
#include <fcntl.h>
#include <unistd.h>
#include <utils/Errors.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "api/state_probes.h"
#include "logging/log_channel.h"
#include "service/Connection.h"
#include "spool/caller_policy.h"
#include "spool/spool_file.h"
#include "velk.h"

namespace {

// While descriptor 0 is closed, holds "/dev/null" on it. The binder driver that the service
// lookup opens would otherwise land on descriptor 0, which the platform's binder code takes
// for "no driver", failing every transaction of the process from then on.
class Fd0Placeholder {
  public:
    Fd0Placeholder() {
        if (fcntl(0, F_GETFD) == -1 && errno == EBADF) {
            // Another thread may take descriptor 0 first, and this land anywhere: a program
            // that the caller starts meanwhile must inherit it nowhere.
            fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    ~Fd0Placeholder() {
        if (fd_ >= 0) close(fd_);
    }
    Fd0Placeholder(const Fd0Placeholder&) = delete;
    Fd0Placeholder& operator=(const Fd0Placeholder&) = delete;

  private:
    int fd_ = -1;
};

// Makes |connection| while descriptor 0 is held; the placeholder is let go as soon as the
// lookup is done, whatever it found. Returns 0, or the errno that says the process cannot
// start its binder now, and then makes no connection.
int connect_holding_fd0(std::optional<velk::Connection>* connection) {
    const Fd0Placeholder placeholder;
    // Asked while the placeholder is held: the driver needs a descriptor besides it.
    const int error = velk::Connection::binderStartError();
    if (error != 0) return error;
    connection->emplace();
    return 0;
}

int send_to_service(const char* feature, const char* detail, long value) {
    VELK_LOG(velk::log::kDebug, "Connecting to VelkService at framework");
    std::optional<velk::Connection> connection;
    const int error = connect_holding_fd0(&connection);
    if (error != 0) {
        // Refused as a service that cannot be had; a later message, once a descriptor or the
        // room is free again, goes through.
        if (error == EMFILE || error == ENFILE) {
            VELK_LOG(velk::log::kError, "No descriptor for binder: %s", strerror(error));
        } else {
            VELK_LOG(velk::log::kError, "No address space for binder: %s", strerror(error));
        }
        return -EFAULT;
    }
    if (!connection->isConnected()) {
        VELK_LOG(velk::log::kError, "Unable to connect");
        return -EFAULT;
    }
    VELK_LOG(velk::log::kDebug, "Connected. Preparing message");
    VELK_LOG(velk::log::kDebug, "Sending message: {'%s', '%s', %ld}", feature, detail, value);
    if (connection->send(feature, detail, value) != android::OK) {
        // Refused on the spot (a full queue, a dead service): the message is lost, and the
        // caller must hear it as the service that cannot be had.
        return -EFAULT;
    }
    VELK_LOG(velk::log::kDebug, "Message sent");
    return 0;
}

int spool_before_boot(const char* feature, const char* detail, long value) {
    // The policy writes its own refusal line.
    if (!check_libvelk_policy()) return -1;
    return save_velk_to_file(feature, detail, value);
}

}  // namespace

extern "C" int velk_send_message(const char* feature, const char* detail, long value) {
    if (is_factory_binary() == 1) {
        VELK_LOG(velk::log::kDebug, "VELK disabled");
        return -ENODEV;
    }
    if (feature == nullptr) {
        VELK_LOG(velk::log::kError, "Missing feature code");
        return -EINVAL;
    }
    if (detail == nullptr) detail = "";
    // Read once: the route chosen here is final, neither falls back to the other.
    if (velk::boot_is_completed()) return send_to_service(feature, detail, value);
    return spool_before_boot(feature, detail, value);
}
