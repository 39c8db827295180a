// Host stand-in for the platform's binder object interface.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <cstdint>

#ifndef B_PACK_CHARS
#define B_PACK_CHARS(c1, c2, c3, c4) ((((c1) << 24)) | (((c2) << 16)) | (((c3) << 8)) | (c4))
#endif

namespace android {

class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
  public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
    };

    enum {
        FLAG_ONEWAY = 0x00000001,
    };

    IBinder();

    // The interface of |descriptor| when this object implements it in this process; empty for
    // a proxy of an object elsewhere.
    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);

    // The descriptor of the interface this object implements; empty when it does not say, as
    // for a proxy of an object elsewhere (the host asks no remote object for it).
    virtual const String16& getInterfaceDescriptor() const;

    // |reply| may be null for a one-way call.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

  protected:
    ~IBinder() override;
};

}  // namespace android
