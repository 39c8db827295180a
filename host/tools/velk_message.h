// What velk-service makes of one transaction: a JSON line for a well-formed message, or the
// reason it is refused. Apart from the process that serves, so that it can be tried on any bytes.
#pragma once

#include <binder/Parcel.h>
#include <sys/types.h>
#include <utils/Errors.h>

#include <cstdint>
#include <string>

namespace velk_service {

struct DecodedMessage {
    // OK for a message; otherwise what the service answers the transaction with.
    android::status_t status = android::OK;
    // Why the transaction was refused, a fixed text; null for a message.
    const char* refusal = nullptr;
    // For a message: {"feature":...,"detail":...,"value":...,"uid":...,"pid":...} and a newline.
    std::string line;
};

// Reads transaction |code| with |flags| and |data| (from its start) as SendMessage of the
// interface; |uid| and |pid| are the caller's. A null string becomes JSON null; every other
// string is the UTF-16 it arrived as, lone surrogates as \u escapes, so the line is always
// valid JSON.
DecodedMessage decode_message(uint32_t code, uint32_t flags, const android::Parcel& data, uid_t uid,
                              pid_t pid);

}  // namespace velk_service
