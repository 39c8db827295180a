// Client-side proxy of IVelkService: turns SendMessage into a one-way transaction.
#pragma once

#include <binder/IBinder.h>
#include <binder/IInterface.h>

#include "service/IVelkService.h"

namespace velk {

class BpVelkService : public android::BpInterface<IVelkService> {
  public:
    explicit BpVelkService(const android::sp<android::IBinder>& remote);
    ~BpVelkService() override;

    android::status_t SendMessage(const android::String16* feature, const android::String16* detail,
                                  const int64_t* value) const override;
};

}  // namespace velk
