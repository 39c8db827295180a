// One message's link to the framework service "velk".
#pragma once

#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include "service/IVelkService.h"

namespace velk {

// Looks the service up once, without waiting, when it is made; never reconnects. Made on the
// stack for one message and dropped with it, so no service reference outlives the call.
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // 0 when the process has its binder already, or its first binder use can open and map
    // the driver: a descriptor is free and 1 MiB - 8 KiB of address space can be had. Else
    // the errno that says which is lacking: EMFILE or ENFILE (no descriptor), ENOMEM (no
    // address space; any other errno of the mapping too). The platform's binder ends a
    // process whose first use cannot open or map the driver, so no connection may be made
    // then.
    static int binderStartError();

    bool isConnected() const;

    // Sends the first 4 bytes of |feature| and the first 700 of |detail| (never past their
    // terminators, and never cutting a UTF-8 character in two). Only when connected; |detail|
    // must not be null. Returns the binder's status: OK when it took the message; any other is
    // logged here, by its name.
    android::status_t send(const char* feature, const char* detail, long value) const;

  private:
    // Looks "velk" up once, without waiting: the service registered under that name, or empty
    // when the service manager or the service cannot be had (only a missing service manager is
    // logged). Binds nothing; the proxy it returns is the connection's one hold on the service.
    static android::sp<IVelkService> bindService();

    const android::sp<IVelkService> service_;
};

}  // namespace velk
