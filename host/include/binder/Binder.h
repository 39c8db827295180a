// Host stand-in for the platform's local binder object and the base of its proxies.
#pragma once

#include <binder/IBinder.h>

namespace android {

// An object that lives in this process and answers transactions in onTransact.
class BBinder : public IBinder {
  public:
    BBinder();

    // Rewinds |data| and hands the call to onTransact; a ping is answered here.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;

  protected:
    ~BBinder() override;

    // Every transaction but a ping; UNKNOWN_TRANSACTION unless a subclass knows the code.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// Keeps the binder of a proxy alive for as long as the proxy.
class BpRefBase : public virtual RefBase {
  protected:
    explicit BpRefBase(const sp<IBinder>& remote);
    ~BpRefBase() override;

    IBinder* remote() { return remote_; }
    IBinder* remote() const { return remote_; }

  private:
    IBinder* const remote_;
};

}  // namespace android
