// Host stand-in for the platform's binder::Status: what a call through a generated interface
// returns, either the status of the transaction or an exception that the service sent back.
#pragma once

#include <utils/Errors.h>

#include <cstdint>

namespace android {

class Parcel;

namespace binder {

class Status {
  public:
    // The platform's exception codes, as they travel in a reply.
    enum Exception {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_SERVICE_SPECIFIC = -8,
        EX_PARCELABLE = -9,
        EX_HAS_REPLY_HEADER = -128,
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok();
    static Status fromExceptionCode(int32_t exceptionCode);
    // OK is success; anything else a failed transaction carrying |status|.
    static Status fromStatusT(status_t status);

    Status();
    // Not trivial, as on the platform, where a Status carries a message: generated service code
    // keeps a Status that it never reads, which compilers let pass only for such a type.
    ~Status();
    Status(const Status& other) = default;
    Status& operator=(const Status& other) = default;

    void setException(int32_t exceptionCode);
    void setFromStatusT(status_t status);

    // The reply header of a call: the exception code, and for an exception its (empty) message
    // and remote stack trace header. A failed transaction is not written: its status is
    // returned, for the binder to send instead.
    status_t writeToParcel(Parcel* parcel) const;

    bool isOk() const { return exception_ == EX_NONE; }
    int32_t exceptionCode() const { return exception_; }
    status_t transactionError() const { return exception_ == EX_TRANSACTION_FAILED ? error_ : OK; }

  private:
    int32_t exception_;
    status_t error_;
};

}  // namespace binder
}  // namespace android
