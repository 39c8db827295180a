/*
 * Pairs an exception code with a status_t and writes the outcome to a parcel, except that a failed
 * transaction is reported only through the return value.
 */
#include <binder/Parcel.h>
#include <binder/Status.h>
#include <utils/String16.h>

namespace android {
namespace binder {

Status::Status() : exception_(EX_NONE), error_(OK) {}

Status::~Status() = default;

Status Status::ok() {
    return Status();
}

Status Status::fromExceptionCode(int32_t exceptionCode) {
    Status status;
    status.setException(exceptionCode);
    return status;
}

Status Status::fromStatusT(status_t status) {
    Status result;
    result.setFromStatusT(status);
    return result;
}

void Status::setException(int32_t exceptionCode) {
    exception_ = exceptionCode;
    // Must not be OK for a failed transaction, since writeToParcel returns it as its own result.
    error_ = exceptionCode == EX_TRANSACTION_FAILED ? FAILED_TRANSACTION : OK;
}

void Status::setFromStatusT(status_t status) {
    // BAD_VALUE, for example, gives EX_TRANSACTION_FAILED with error_ BAD_VALUE; OK clears an
    // earlier exception.
    exception_ = status == OK ? EX_NONE : EX_TRANSACTION_FAILED;
    error_ = status;
}

status_t Status::writeToParcel(Parcel* parcel) const {
    // The parcel stays untouched here.
    if (exception_ == EX_TRANSACTION_FAILED) return error_;
    status_t status = parcel->writeInt32(exception_);
    // Success is the code alone, 4 bytes.
    if (status != OK || exception_ == EX_NONE) return status;
    status = parcel->writeString16(String16());
    if (status != OK) return status;
    return parcel->writeInt32(0);
}

}  // namespace binder
}  // namespace android
