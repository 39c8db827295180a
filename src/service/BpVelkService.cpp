#include "service/BpVelkService.h"

#include <binder/Parcel.h>

namespace velk {

BpVelkService::BpVelkService(const android::sp<android::IBinder>& remote)
    : android::BpInterface<IVelkService>(remote) {}

BpVelkService::~BpVelkService() = default;

void BpVelkService::SendMessage(const android::String16* feature, const android::String16* detail,
                                const int64_t* value) const {
    // The service reads exactly these four fields in this order; anything else is refused.
    android::Parcel data;
    data.writeInterfaceToken(IVelkService::getInterfaceDescriptor());
    data.writeString16(*feature);
    data.writeString16(*detail);
    data.writeInt64(value != nullptr ? *value : 0);
    // One-way: a refused transaction or a dead service cannot be told apart from delivery, so
    // the status is of no use to the caller.
    remote()->transact(android::IBinder::FIRST_CALL_TRANSACTION, data, nullptr,
                       android::IBinder::FLAG_ONEWAY);
}

}  // namespace velk
