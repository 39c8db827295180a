// Host stand-in for the platform's service manager. On the host it lives under
// <device root>/binder: each registered service is a listening socket there.
#pragma once

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public IInterface {
  public:
    static const String16 descriptor;

    // Waits for the service to appear, as on the platform: asks every 100 ms while the device
    // boots and every second after, for about 5 s, then answers empty.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // Asks once and answers at once: the service, or empty.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;
};

// The process's service manager. While none runs, that is while <device root>/binder does not
// exist, it waits, asking again every second, as on the platform; asked anew on every call.
// Its first call makes the process state (ProcessState::self), which opens the driver.
sp<IServiceManager> defaultServiceManager();

}  // namespace android
