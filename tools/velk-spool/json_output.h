// How the tool writes spool bytes as JSON. A field is bytes, not necessarily UTF-8: its JSON
// string shows each byte that is not part of a valid UTF-8 sequence as U+FFFD, and the line then
// also carries the field's exact bytes in base64, under the field's name with "_base64" added.
#pragma once

#include <string>
#include <string_view>

#include "spool_record.h"

namespace velk_spool {

// Appends |bytes| as a quoted JSON string. Returns whether they were valid UTF-8, that is
// whether the string holds exactly those bytes.
bool append_json_string(std::string* out, std::string_view bytes);

// Appends |bytes| in base64 (RFC 4648, the standard alphabet, with padding).
void append_base64(std::string* out, std::string_view bytes);

// {"offset":N,"feature":"…","detail":"…","value":N} and a newline, plus "feature_base64" and
// "detail_base64" after "value" for a field that is not valid UTF-8. |record| is well formed.
std::string json_line(uint64_t offset, const Record& record);

}  // namespace velk_spool
