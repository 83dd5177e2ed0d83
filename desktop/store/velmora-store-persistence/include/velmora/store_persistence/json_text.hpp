#pragma once

// Compact JSON text of a stored form, and the whole-text reader (only whitespace may follow the
// value; the error is the JSON reader's text with its position).

#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::store_persistence {

template <typename T>
void append_json(std::string& out, const T& value) {
    using json::write;
    json::Writer w(out, json::Writer::Style::Compact);
    write(w, value);
}

template <typename T>
std::string to_json(const T& value) {
    std::string out;
    append_json(out, value);
    return out;
}

template <typename T>
Result<T> from_json(std::string_view text) {
    return json::from_text<T>(text);
}

}  // namespace velmora::store_persistence
