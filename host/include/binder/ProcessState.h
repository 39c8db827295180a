// Host stand-in for the platform's per-process binder state: the one driver of the process,
// opened at the first use, and the object that stands for the service manager.
#pragma once

#include <binder/IBinder.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {

class ProcessState : public virtual RefBase {
  public:
    // The process's one instance, made at the first call, which opens the driver and maps
    // 1 MiB - 8 KiB for it, for the life of the process. When the driver cannot be opened (no
    // descriptor free, say) or its space mapped (an address-space limit), the process ends
    // there with a fatal log line and SIGABRT, as on the platform.
    static sp<ProcessState> self();
    // The instance, or empty while none was made; never makes one.
    static sp<ProcessState> selfOrNull();

    // The service manager's binder (for a null |caller|), or empty while no service manager
    // runs, that is while <device root>/binder does not exist; asked anew on every call.
    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

  private:
    ProcessState();
    ~ProcessState() override;

    void* driver_map_ = nullptr;  // the driver's space, never unmapped
};

}  // namespace android
