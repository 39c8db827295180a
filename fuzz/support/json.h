// A strict reader of JSON text (RFC 8259), written for the fuzz targets' oracles: it accepts
// exactly the grammar, and only well-formed UTF-8 (no overlong forms, no encoded surrogates,
// nothing beyond U+10FFFF) outside escapes. Strings come back as UTF-16 units, escapes taken
// unit for unit, so that a lone surrogate written as \ud800 reads back as that unit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fuzz::json {

struct Value {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    std::string number;     // the number's text, as written
    std::u16string string;  // the string's units
    std::vector<Value> items;
    std::vector<std::pair<std::u16string, Value>> members;  // in the order written
};

// True when |text| is one JSON value with optional white space around it; |out| then holds it.
bool parse(const std::string& text, Value* out);

}  // namespace fuzz::json
