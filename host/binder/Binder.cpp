/*
 * Base behaviour of local binders and of the references to them: transact answers a ping itself
 * and passes every other code straight to onTransact as a direct call on the same thread.
 */
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

IBinder::IBinder() = default;

IBinder::~IBinder() = default;

sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) {
    return nullptr;
}

const String16& IBinder::getInterfaceDescriptor() const {
    // Static, because the caller gets a reference that must outlive this call.
    static const String16 empty;
    return empty;
}

BBinder::BBinder() = default;

BBinder::~BBinder() = default;

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // Rewound so that onTransact reads from the first value, wherever writing left the position;
    // the reply is rewound below for its reader, even after a failure.
    data.setDataPosition(0);
    status_t status = OK;
    if (code == PING_TRANSACTION) {
        if (reply != nullptr) status = reply->writeInt32(OK);
    } else {
        status = onTransact(code, data, reply, flags);
    }
    if (reply != nullptr) reply->setDataPosition(0);
    return status;
}

status_t BBinder::onTransact(uint32_t /*code*/, const Parcel& /*data*/, Parcel* /*reply*/,
                             uint32_t /*flags*/) {
    return UNKNOWN_TRANSACTION;
}

BpRefBase::BpRefBase(const sp<IBinder>& remote) : remote_(remote.get()) {
    // remote_ comes from get(), which takes no reference, so one is held by hand until the
    // destructor.
    if (remote_ != nullptr) remote_->incStrong(this);
}

BpRefBase::~BpRefBase() {
    if (remote_ != nullptr) remote_->decStrong(this);
}

IInterface::IInterface() = default;

IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

}  // namespace android
