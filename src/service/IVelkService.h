// The binder interface of the framework service that receives the library's messages.
#pragma once

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <cstdint>

namespace velk {

class IVelkService : public android::IInterface {
  public:
    // The interface's name, as every transaction's token carries it: plain ASCII, so one
    // UTF-16 unit per byte.
    static constexpr char kDescriptorText[] = "com.quendar.android.velk.aidl.IVelkService";
    // kDescriptorText in UTF-16; built at load, only read afterwards, and never destroyed.
    static const android::String16& descriptor;

    // The interface behind |binder|: the local object when it lives in this process, else a new
    // proxy. Empty for an empty binder.
    static android::sp<IVelkService> asInterface(const android::sp<android::IBinder>& binder);

    IVelkService();
    ~IVelkService() override;

    virtual const android::String16& getInterfaceDescriptor() const;

    // One-way: returns as soon as the binder has taken the message (OK) or refused it on the
    // spot (FAILED_TRANSACTION when the receiver's queue is full, DEAD_OBJECT when the
    // service's process has died, ...); what the service then does is never known. A null
    // |value| sends 0.
    virtual android::status_t SendMessage(const android::String16* feature,
                                          const android::String16* detail,
                                          const int64_t* value) const = 0;
};

}  // namespace velk
