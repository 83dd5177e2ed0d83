#pragma once

// JSON glue of the generated model code: the byte-sorted writers of containers, the entry
// points that read one JSON text on a chosen path, and free-form JSON values inside models.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/model.hpp"

namespace velmora::model {

// Sorted writers of the values that are not model types. Element values that are model types
// are written by their own generated `write_sorted`, found by argument-dependent lookup.
inline void write_sorted(json::Writer& w, bool v) {
    w.boolean(v);
}
inline void write_sorted(json::Writer& w, std::int32_t v) {
    w.i64(v);
}
inline void write_sorted(json::Writer& w, std::int64_t v) {
    w.i64(v);
}
inline void write_sorted(json::Writer& w, std::uint8_t v) {
    w.u64(v);
}
inline void write_sorted(json::Writer& w, std::uint32_t v) {
    w.u64(v);
}
inline void write_sorted(json::Writer& w, std::uint64_t v) {
    w.u64(v);
}
inline void write_sorted(json::Writer& w, double v) {
    w.f64(v);
}
inline void write_sorted(json::Writer& w, float v) {
    w.f32(v);
}
inline void write_sorted(json::Writer& w, const std::string& v) {
    w.string(v);
}
// f32 values written as the f64 each widens to (0.1f as 0.10000000149011612), the text a value
// tree of doubles gives; non-finite values as null.
inline void write_widened(json::Writer& w, const std::vector<float>& values) {
    w.begin_array();
    for (float v : values) w.f64(static_cast<double>(v));
    w.end_array();
}
// A free-form value: its objects with their keys in byte order.
void write_sorted(json::Writer& w, const json::Value& v);
// A raw value likewise (its text read as a tree).
void write_sorted(json::Writer& w, const json::RawValue& v);

template <typename T>
void write_sorted(json::Writer& w, const std::optional<T>& v);
template <typename T>
void write_sorted(json::Writer& w, const std::vector<T>& v);
template <typename T>
void write_sorted(json::Writer& w, const IdMap<T>& v);
template <typename T>
void write_sorted(json::Writer& w, const Box<T>& v);
template <typename T>
void write_sorted(json::Writer& w, const Shared<T>& v);
template <typename A, typename B>
void write_sorted(json::Writer& w, const std::pair<A, B>& v);

template <typename T>
void write_sorted(json::Writer& w, const std::optional<T>& v) {
    if (v) {
        write_sorted(w, *v);
    } else {
        w.null();
    }
}

template <typename T>
void write_sorted(json::Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) write_sorted(w, e);
    w.end_array();
}

template <typename T>
void write_sorted(json::Writer& w, const IdMap<T>& v) {
    json::write_map_sorted(w, v, [](json::Writer& w2, const T& e) { write_sorted(w2, e); });
}

template <typename T>
void write_sorted(json::Writer& w, const Box<T>& v) {
    write_sorted(w, *v);
}

template <typename T>
void write_sorted(json::Writer& w, const Shared<T>& v) {
    write_sorted(w, *v);
}

// A list insertion: [index, value].
template <typename A, typename B>
void write_sorted(json::Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    write_sorted(w, v.first);
    write_sorted(w, v.second);
    w.end_array();
}

// A boxed value has the form of the value itself.
template <typename T>
bool read(json::Reader& r, Box<T>& out) {
    return read(r, *out);
}
template <typename T>
void write(json::Writer& w, const Box<T>& v) {
    write(w, *v);
}

// A shared value has the form of the value; reading makes a new one.
template <typename T>
bool read(json::Reader& r, Shared<T>& out) {
    T value;
    if (!read(r, value)) return false;
    out = Shared<T>(std::move(value));
    return true;
}
template <typename T>
void write(json::Writer& w, const Shared<T>& v) {
    write(w, *v);
}

// Debug text and arbitrary values of free-form JSON values: the compact text; small objects.
void write_debug(DebugOut& out, const json::Value& v);
void arbitrary(Arbitrary& a, json::Value& v);
// A raw value's debug text is its compact text, members in document order.
void write_debug(DebugOut& out, const json::RawValue& v);
void arbitrary(Arbitrary& a, json::RawValue& v);

// Reads one JSON text as a T on the given path: straight from the text, from the value tree
// parsed from it (in the JSON or the type-erased flavour), or from buffered content parsed
// from it. The error is the reader's text.
template <typename T>
Result<T> read_json(std::string_view text, ReadPath path) {
    T out{};
    json::Error error;
    bool ok;
    if (path == ReadPath::Text) {
        ok = json::read_text(text, out, error);
    } else {
        json::Value v;
        const bool tree = path != ReadPath::Buffered;
        ok = tree ? json::parse(text, v, error) : json::parse_content(text, v, error);
        if (ok) {
            ok = json::read_value(
                std::move(v), tree ? json::Source::Tree : json::Source::Content, out, error,
                path == ReadPath::Erased ? json::Flavour::Erased : json::Flavour::Json);
        }
    }
    if (!ok) return Err(error.text());
    return out;
}

// Writes a value in a style through its generated writer (`write_fn(w, v, sorted)`).
template <typename T>
std::string write_json(const T& v, WriteStyle style,
                       void (*write_fn)(json::Writer&, const T&, bool sorted)) {
    std::string out;
    json::Writer w(out, style == WriteStyle::Pretty ? json::Writer::Style::Pretty
                                                    : json::Writer::Style::Compact);
    write_fn(w, v, style == WriteStyle::Sorted);
    return out;
}

}  // namespace velmora::model

namespace velmora::id_map {

// JSON forms of the id-keyed map, beside the map so that argument-dependent lookup finds them:
// an object keyed by id, written in the map's own order.
template <typename T>
bool read(json::Reader& r, IdMap<T>& out) {
    return json::read_map(r, out);
}
template <typename T>
void write(json::Writer& w, const IdMap<T>& m) {
    json::write_map(w, m);
}

}  // namespace velmora::id_map
