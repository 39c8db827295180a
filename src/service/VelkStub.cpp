// Meta-interface code of IVelkService, written out by hand: the platform's newer implementing
// macro refuses interfaces that are not on its own list.
#include <binder/IInterface.h>

#include "service/BpVelkService.h"
#include "service/IVelkService.h"

namespace velk {

// Every transaction carries it as its token, and a thread of the caller may still be sending
// while the process runs its exit-time destructors: so it is made at load and never destroyed.
const android::String16& IVelkService::descriptor =
        *new android::String16(IVelkService::kDescriptorText);

IVelkService::IVelkService() = default;

IVelkService::~IVelkService() = default;

const android::String16& IVelkService::getInterfaceDescriptor() const {
    return descriptor;
}

android::sp<IVelkService> IVelkService::asInterface(const android::sp<android::IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    {
        const android::sp<android::IInterface> local = binder->queryLocalInterface(descriptor);
        if (local != nullptr) return static_cast<IVelkService*>(local.get());
    }
    return new BpVelkService(binder);
}

}  // namespace velk
