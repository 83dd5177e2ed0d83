#pragma once

// Writers of the JSON forms. One `Writer` appends text to a string: compact (no whitespace) or
// pretty (2-space indent, "key": value, one member or element per line). Records are written in
// declaration order by their generated writers; documents whose objects must list their keys in
// byte order (what a value tree would give) are written directly with the fields in sorted order
// and maps through `write_map_sorted`, without building a tree.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/json/raw.hpp"
#include "velmora/json/value.hpp"

namespace velmora::json {

// Number forms. f64: shortest round trip, "2.0" for whole numbers, "1e16", "1e-7", "-0.0".
// f32 likewise with the shortest digits of the float. Non-finite values are written as null.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// The same digits as error texts show them ("NaN", "inf", "-inf" for non-finite values).
std::string format_f64(double v);
// Plain decimal with at least one digit after the point (the type-erased error form).
std::string format_f64_plain(double v);
// A JSON string with the quotation marks: \" \\ \b \f \n \r \t, \u00XX for other control
// characters; everything else (solidus, U+007F, non-ASCII) as its bytes.
void append_string(std::string& out, std::string_view s);

class Writer {
public:
    enum class Style : std::uint8_t { Compact, Pretty };

    explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

    Style style() const noexcept { return style_; }
    std::string& buffer() noexcept { return out_; }

    void null() {
        before_value();
        out_ += "null";
        comma_ = true;
    }
    void boolean(bool v) {
        before_value();
        out_ += v ? "true" : "false";
        comma_ = true;
    }
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v) {
        before_value();
        append_f64(out_, v);
        comma_ = true;
    }
    void f32(float v) {
        before_value();
        append_f32(out_, v);
        comma_ = true;
    }
    void string(std::string_view v) {
        before_value();
        append_string(out_, v);
        comma_ = true;
    }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member key inside an object; the member's value follows.
    void key(std::string_view k);

    // A tree value: members in the order the value holds them (sorted for a value tree).
    void value(const Value& v);
    // A value given as its JSON text (checked when it was read), put out as it stands.
    void raw(std::string_view text) {
        before_value();
        out_ += text;
        comma_ = true;
    }

private:
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (comma_) out_ += ',';
        if (style_ == Style::Pretty && depth_ > 0) newline();
    }
    void open(char c) {
        before_value();
        out_ += c;
        ++depth_;
        comma_ = false;
    }
    void close(char c) {
        --depth_;
        if (style_ == Style::Pretty && comma_) newline();
        out_ += c;
        comma_ = true;
    }
    void newline();

    std::string& out_;
    Style style_;
    int depth_ = 0;
    bool comma_ = false;
    bool after_key_ = false;
};

// --- Element writers: overloads of `write(Writer&, const T&)` ----------------------------

inline void write(Writer& w, bool v) {
    w.boolean(v);
}
inline void write(Writer& w, std::int8_t v) {
    w.i64(v);
}
inline void write(Writer& w, std::int16_t v) {
    w.i64(v);
}
inline void write(Writer& w, std::int32_t v) {
    w.i64(v);
}
inline void write(Writer& w, std::int64_t v) {
    w.i64(v);
}
inline void write(Writer& w, std::uint8_t v) {
    w.u64(v);
}
inline void write(Writer& w, std::uint16_t v) {
    w.u64(v);
}
inline void write(Writer& w, std::uint32_t v) {
    w.u64(v);
}
inline void write(Writer& w, std::uint64_t v) {
    w.u64(v);
}
inline void write(Writer& w, double v) {
    w.f64(v);
}
inline void write(Writer& w, float v) {
    w.f32(v);
}
inline void write(Writer& w, std::string_view v) {
    w.string(v);
}
inline void write(Writer& w, const std::string& v) {
    w.string(v);
}
inline void write(Writer& w, const char* v) {
    w.string(v);
}
inline void write(Writer& w, const RawValue& v) {
    w.raw(v.text());
}
inline void write(Writer& w, const Value& v) {
    w.value(v);
}

// An absent optional value is written as null (the member is never left out).
template <typename T>
void write(Writer& w, const std::optional<T>& v) {
    if (v) {
        write(w, *v);
    } else {
        w.null();
    }
}

template <typename T>
void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) write(w, e);
    w.end_array();
}

template <typename A, typename B>
void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    write(w, v.first);
    write(w, v.second);
    w.end_array();
}

// A map keyed by id, in its own iteration order (declaration-order documents).
template <typename Map>
void write_map(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
        w.key(k);
        write(w, v);
    }
    w.end_object();
}

// A map keyed by id with its keys in byte order (sorted documents, as a value tree lists them).
// `write_value` writes one value (the sorted writer of the element type).
template <typename Map, typename WriteValue>
void write_map_sorted(Writer& w, const Map& m, WriteValue&& write_value) {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
    });
    w.begin_object();
    for (const auto* e : entries) {
        w.key(e->first);
        write_value(w, e->second);
    }
    w.end_object();
}

template <typename T>
void write(Writer& w, const std::map<std::string, T>& m) {
    write_map(w, m);
}
template <typename T>
void write(Writer& w, const std::unordered_map<std::string, T>& m) {
    write_map(w, m);
}

// Convenience: the compact and the pretty text of a value.
template <typename T>
std::string to_text(const T& v) {
    std::string out;
    Writer w(out);
    write(w, v);
    return out;
}
template <typename T>
std::string to_pretty_text(const T& v) {
    std::string out;
    Writer w(out, Writer::Style::Pretty);
    write(w, v);
    return out;
}

}  // namespace velmora::json
