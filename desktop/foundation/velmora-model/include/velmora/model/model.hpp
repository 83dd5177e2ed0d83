#pragma once

// Support for the code that tools/modelgen generates from the model schema: id-keyed maps,
// boxed values, the one-line debug text, name tables and the arbitrary-value source of the
// round-trip tests. Hand-written; the generated code calls it for every type.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/id_map/id_map.hpp"

namespace velmora::model {

// Maps keyed by id: the state tree's own map (insertion order, equality by key lookup).
template <typename T>
using IdMap = id_map::IdMap<T>;

// The three ways a box makes, copies and frees its value. These generic forms need `T` complete
// where a box of it is made, copied or destroyed. A type that is boxed where it is only declared
// (a reference cycle across schema files) gets overloads of its own beside its declaration,
// defined once with the type; argument-dependent lookup prefers them to these templates, so the
// holder of such a box compiles without the type's definition.
template <typename T>
struct BoxOf {};
template <typename T>
T* box_new(BoxOf<T>) {
    return new T();
}
template <typename T>
T* box_copy(const T& value) {
    return new T(value);
}
template <typename T>
void box_delete(T* value) noexcept {
    delete value;
}

// A heap-held value with value semantics (copy copies the value). Breaks type cycles.
template <typename T>
class Box {
public:
    Box() : p_(box_new(BoxOf<T>{})) {}
    Box(T value) : p_(new T(std::move(value))) {}
    Box(const Box& o) : p_(box_copy(*o.p_)) {}
    Box(Box&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Box& operator=(const Box& o) {
        if (this != &o) {
            T* copy = box_copy(*o.p_);
            release();
            p_ = copy;
        }
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) {
            release();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Box() { release(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_; }
    const T* operator->() const { return p_; }
    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    void release() noexcept {
        if (p_) box_delete(p_);
    }
    T* p_;
};

// A value that every copy shares read-only: copying adds a reference, and the last copy
// releases the value. Equality compares the values.
template <typename T>
class Shared {
public:
    Shared() : p_(std::make_shared<const T>()) {}
    Shared(T value) : p_(std::make_shared<const T>(std::move(value))) {}
    explicit Shared(std::shared_ptr<const T> p) : p_(std::move(p)) {}
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    const std::shared_ptr<const T>& handle() const { return p_; }
    friend bool operator==(const Shared& a, const Shared& b) {
        return a.p_ == b.p_ || *a.p_ == *b.p_;
    }

private:
    std::shared_ptr<const T> p_;
};

// ---------------------------------------------------------------------------------------------
// Debug text: the one-line developer form of a value, written piece by piece into a string.

class DebugOut {
public:
    explicit DebugOut(std::string& out) : out_(out) {}
    void raw(std::string_view text) { out_.append(text); }
    std::string& buffer() { return out_; }

private:
    std::string& out_;
};

// A text in double quotes with the debug escapes (\" \\ \t \r \n \0, \u{..} for characters
// that do not print).
void write_debug_text(DebugOut& out, std::string_view text);
// Shortest round-trip digits; exponent form from 1e16 up and below 1e-4; NaN, inf, -inf.
void write_debug_f64(DebugOut& out, double value);
void write_debug_f32(DebugOut& out, float value);

inline void write_debug(DebugOut& out, const std::string& v) {
    write_debug_text(out, v);
}
inline void write_debug(DebugOut& out, bool v) {
    out.raw(v ? "true" : "false");
}
void write_debug(DebugOut& out, std::int32_t v);
void write_debug(DebugOut& out, std::uint32_t v);
void write_debug(DebugOut& out, std::int64_t v);
void write_debug(DebugOut& out, std::uint64_t v);
void write_debug(DebugOut& out, std::uint8_t v);
inline void write_debug(DebugOut& out, double v) {
    write_debug_f64(out, v);
}
inline void write_debug(DebugOut& out, float v) {
    write_debug_f32(out, v);
}

template <typename T>
void write_debug(DebugOut& out, const std::optional<T>& v) {
    if (!v) {
        out.raw("None");
        return;
    }
    out.raw("Some(");
    write_debug(out, *v);
    out.raw(")");
}

template <typename T>
void write_debug(DebugOut& out, const Box<T>& v) {
    write_debug(out, *v);
}

template <typename T>
void write_debug(DebugOut& out, const Shared<T>& v) {
    write_debug(out, *v);
}

template <typename T>
void write_debug(DebugOut& out, const std::vector<T>& v) {
    out.raw("[");
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.raw(", ");
        write_debug(out, v[i]);
    }
    out.raw("]");
}

template <typename T>
void write_debug(DebugOut& out, const IdMap<T>& v) {
    out.raw("{");
    bool first = true;
    for (const auto& [key, value] : v) {
        if (!first) out.raw(", ");
        first = false;
        write_debug_text(out, key);
        out.raw(": ");
        write_debug(out, value);
    }
    out.raw("}");
}

// ---------------------------------------------------------------------------------------------
// Name tables: what `modeldump names` prints and the matchers' error texts are built from.

// Newtype: a record with one unnamed field, in the JSON form of that field.
enum class TypeKind : std::uint8_t { Record, Enum, Union, Newtype };
enum class VariantShape : std::uint8_t { Unit, Struct, Wrap };
// Text: straight from JSON text; Value: from its value tree; Buffered: from buffered content;
// Erased: from the value tree in the type-erased flavour of task payloads.
enum class ReadPath : std::uint8_t { Text, Value, Buffered, Erased };
enum class WriteStyle : std::uint8_t { Declared, Sorted, Pretty };

struct FieldInfo {
    std::string_view name;  // declared name (debug text, error texts)
    std::string_view wire;  // JSON key
};

struct VariantInfo {
    std::string_view name;  // declared name
    std::string_view wire;  // tag value
    VariantShape shape;
    std::span<const FieldInfo> fields;
    std::string_view wrapped;  // the record a wrapping variant holds
};

// Entry points that reach a type by name (modeldump, tests). Each reads one JSON text.
struct TypeOps {
    // The value's debug text, or the reader's error.
    Result<std::string> (*read_debug)(std::string_view json, ReadPath path);
    // The value written back in the given style, or the reader's error.
    Result<std::string> (*rewrite)(std::string_view json, ReadPath path, WriteStyle style);
    // A generated value written in declaration order, with its debug text.
    std::pair<std::string, std::string> (*arbitrary_json)(std::uint64_t seed);
    // Generates a value, writes it, reads it back on `path` and compares: empty when equal,
    // otherwise a description of the difference.
    std::string (*round_trip)(std::uint64_t seed, ReadPath path, WriteStyle style);
};

struct TypeInfo {
    std::string_view name;
    TypeKind kind;
    std::string_view tag_key;  // unions and enums; empty when externally tagged
    std::span<const VariantInfo> variants;
    std::span<const FieldInfo> fields;  // records
    const TypeOps* ops;
};

// The text of a byte string, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
// "unknown variant `x`, expected ..." with the tag values in index order.
std::string unknown_variant_message(std::string_view received,
                                    std::span<const VariantInfo> variants);
// "invalid value: integer `i`, expected variant index 0 <= i < N".
std::string invalid_index_message(std::uint64_t index, std::size_t count);
// The name tables of one type, one line each, for diffing against the model's lists.
std::string names_text(const TypeInfo& info);

// Round-trip check of generated values for the tests of every model library: for each type,
// `seeds` values written in each style and read back on each path must equal the original,
// and the byte-sorted writer must list keys as a value tree does. Returns the failures, one
// paragraph each (empty when all hold).
std::string check_round_trips(std::span<const TypeInfo* const> types, int seeds);

// Looks a type up by its declared name among the given tables.
const TypeInfo* find_type(std::span<const TypeInfo* const> types, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Arbitrary values for round-trip tests: deterministic from a seed, bounded in size and depth.

class Arbitrary {
public:
    explicit Arbitrary(std::uint64_t seed) : rng_(seed) {}

    std::size_t pick(std::size_t n) { return n <= 1 ? 0 : std::size_t(rng_() % n); }
    bool some() { return pick(3) != 0; }
    // Length of a list or map: shorter as values nest deeper, none past the depth limit.
    std::size_t length() { return depth_ >= kMaxDepth ? 0 : pick(depth_ == 0 ? 4 : 3); }
    bool boolean() { return pick(2) != 0; }
    std::uint64_t bits() { return rng_(); }
    double f64();
    float f32();
    std::string text();

    struct Nest {
        explicit Nest(Arbitrary& a) : a_(a) { ++a_.depth_; }
        ~Nest() { --a_.depth_; }
        Arbitrary& a_;
    };
    int depth() const { return depth_; }

private:
    static constexpr int kMaxDepth = 4;
    std::mt19937_64 rng_;
    int depth_ = 0;
};

inline void arbitrary(Arbitrary& a, bool& v) {
    v = a.boolean();
}
void arbitrary(Arbitrary& a, std::int32_t& v);
void arbitrary(Arbitrary& a, std::uint32_t& v);
void arbitrary(Arbitrary& a, std::int64_t& v);
void arbitrary(Arbitrary& a, std::uint64_t& v);
void arbitrary(Arbitrary& a, std::uint8_t& v);
inline void arbitrary(Arbitrary& a, double& v) {
    v = a.f64();
}
inline void arbitrary(Arbitrary& a, float& v) {
    v = a.f32();
}
inline void arbitrary(Arbitrary& a, std::string& v) {
    v = a.text();
}

template <typename T>
void arbitrary(Arbitrary& a, std::optional<T>& v) {
    if (a.some()) {
        T value{};
        arbitrary(a, value);
        v = std::move(value);
    } else {
        v.reset();
    }
}

template <typename T>
void arbitrary(Arbitrary& a, Box<T>& v) {
    arbitrary(a, *v);
}

template <typename T>
void arbitrary(Arbitrary& a, Shared<T>& v) {
    T value;
    arbitrary(a, value);
    v = Shared<T>(std::move(value));
}

template <typename T>
void arbitrary(Arbitrary& a, std::vector<T>& v) {
    Arbitrary::Nest nest(a);
    v.clear();
    std::size_t n = a.length();
    v.resize(n);
    for (auto& e : v) arbitrary(a, e);
}

template <typename T>
void arbitrary(Arbitrary& a, IdMap<T>& v) {
    Arbitrary::Nest nest(a);
    v.clear();
    std::size_t n = a.length();
    for (std::size_t i = 0; i < n; ++i) {
        T value{};
        arbitrary(a, value);
        v.emplace("id" + std::to_string(a.pick(1000)), std::move(value));
    }
}

}  // namespace velmora::model
