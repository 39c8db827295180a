// Host stand-in for the platform's service manager. On the host it lives under
// <device root>/binder: each registered service is a datagram socket there.
#pragma once

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public IInterface {
  public:
    static const String16 descriptor;

    // checkService on the host: nothing there waits for a service to appear.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // Asks once and answers at once: the service, or empty.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;
};

// Empty while the service manager is not running, that is while <device root>/binder does not
// exist; asked anew on every call.
sp<IServiceManager> defaultServiceManager();

}  // namespace android
