#pragma once

// Readers of the JSON forms. One `Reader` interface runs over the three inputs a model value can
// come from, and every element, record and union reader is written once against it:
//  - `TextReader`: JSON text, pulled token by token; errors carry " at line L column C";
//  - `ValueReader` over a value tree (`Source::Tree`): objects hand out their members in key
//    order; a surplus array element fails with "fewer elements in array";
//  - `ValueReader` over buffered content (`Source::Content`): members in document order,
//    repeated keys kept; surplus elements fail with "N elements in sequence"; a union tag may
//    also be given as its position (an unsigned integer).
// Readers return false on failure; the first error is kept in `error()` and nothing after it is
// read. A value read into an out-parameter is unspecified after a failure: discard it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/json/error.hpp"
#include "velmora/json/raw.hpp"
#include "velmora/json/value.hpp"

namespace velmora::json {

enum class Source : std::uint8_t { Text, Tree, Content };

class Reader {
public:
    virtual ~Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Source source() const noexcept { return source_; }
    Flavour flavour() const noexcept { return flavour_; }
    const Error& error() const noexcept { return *error_; }
    Error take_error() { return std::move(*error_); }

    // Records a failure and returns false. A text reader gives the error the position it has
    // reached (unless the error has one, or the flavour is the type-erased one).
    bool fail(Error e);
    // "invalid type: <the next value>, expected <expected>", without consuming the value.
    bool invalid_type(std::string_view expected);
    // "invalid value: <the next value>, expected <expected>".
    bool invalid_value(std::string_view expected);

    // --- The pull interface --------------------------------------------------------------
    // The type of the next value. Scalars are parsed here and stay pending until `consume()`
    // or `take_string()`; arrays and objects are only looked at. False on malformed text.
    virtual bool peek(Value::Type& type) = 0;
    // The pending scalar (valid after `peek` reported its type).
    bool scalar_bool() const noexcept { return cur_b_; }
    std::uint64_t scalar_u64() const noexcept { return cur_u_; }
    std::int64_t scalar_i64() const noexcept { return cur_i_; }
    double scalar_f64() const noexcept { return cur_f_; }
    std::string_view scalar_string() const noexcept { return cur_s_; }
    // How the next (peeked) value is named in error texts.
    Found found() const noexcept;
    // Consumes the pending scalar (null, boolean, number or string).
    virtual void consume() = 0;
    // Consumes the pending string into `out` (moved out of values, copied from text).
    virtual void take_string(std::string& out) = 0;

    // Arrays, after `peek` reported one. `size_hint` is the element count when the source knows
    // it (0 for text). `next_element` tells whether another element follows; `end_array`
    // closes the array after `taken` elements were read and fails when elements are left.
    virtual bool begin_array(std::size_t& size_hint) = 0;
    virtual bool next_element(bool& more) = 0;
    virtual bool end_array(std::size_t taken) = 0;
    // Objects, likewise. After `next_key` reported a member, `key()` holds its key until the
    // member's value has been read or skipped.
    virtual bool begin_object(std::size_t& size_hint) = 0;
    virtual bool next_key(bool& more) = 0;
    virtual bool end_object(std::size_t taken) = 0;
    std::string_view key() const noexcept { return key_; }

    // Skips the next value whatever it holds (a malformed text still fails).
    virtual bool skip() = 0;
    // Takes the next value whole, as a value tree (`tree`) or as buffered content.
    virtual bool take_value(Value& out, bool tree) = 0;
    // Takes the next value as its JSON text, checked but not parsed (text: its span of the
    // input; trees and content: written compactly).
    virtual bool take_raw(RawValue& out) = 0;
    // After a failure inside an array or object: a text reader steps over the closing bracket
    // when it is next and gives the error its position.
    virtual void after_error_in(bool object) { (void)object; }
    // A malformed-text error at the reader's position (`peek`: one byte further); other
    // readers give the bare message.
    virtual Error syntax_error(std::string message, bool peek) const {
        (void)peek;
        return Error(ErrorKind::Syntax, std::move(message));
    }
    // Closes the one-member object of an externally tagged union after its body.
    virtual bool end_single_member_object() { return end_object(1); }

protected:
    Reader(Source source, Flavour flavour, Error* sink)
        : source_(source), flavour_(flavour), error_(sink) {}
    static Error* sink_of(Reader& r) noexcept { return r.error_; }
    // Gives a new error the reader's position (text readers only).
    virtual void locate(Error& e) const { (void)e; }

    Source source_;
    Flavour flavour_;
    Error* error_;
    // The pending scalar and the current key.
    bool cur_b_ = false;
    std::uint64_t cur_u_ = 0;
    std::int64_t cur_i_ = 0;
    double cur_f_ = 0;
    std::string_view cur_s_;
    Value::Type cur_type_ = Value::Type::Null;
    std::string_view key_;
};

// Reads JSON text directly. `finish()` checks that only whitespace follows the value.
class TextReader final : public Reader {
public:
    explicit TextReader(std::string_view text, Flavour flavour = Flavour::Json);
    ~TextReader() override;

    bool finish();
    // Gives the kept error the position reached, when it has none (a union body's error).
    void locate_error();
    // Line and column (1-based line; column counts the bytes consumed on the line).
    std::pair<std::size_t, std::size_t> position() const noexcept;

    bool peek(Value::Type& type) override;
    void consume() override;
    void take_string(std::string& out) override;
    bool begin_array(std::size_t& size_hint) override;
    bool next_element(bool& more) override;
    bool end_array(std::size_t taken) override;
    bool begin_object(std::size_t& size_hint) override;
    bool next_key(bool& more) override;
    bool end_object(std::size_t taken) override;
    bool skip() override;
    bool take_value(Value& out, bool tree) override;
    bool take_raw(RawValue& out) override;
    void after_error_in(bool object) override;
    Error syntax_error(std::string message, bool peek) const override;
    bool end_single_member_object() override;

    // Raw values taken from now on refer to the input, which `owner` keeps alive, instead of
    // copying their text.
    void share_input(std::shared_ptr<const void> owner);

    struct Impl;

protected:
    void locate(Error& e) const override;

private:
    Error own_error_;
    Impl* impl_;
};

// Reads a value tree or buffered content; the value is consumed (strings and containers are
// moved out, never copied). A body reader made from a parent shares the parent's error and
// flavour, so a union body read over buffered content reports into the reader that read the tag.
class ValueReader final : public Reader {
public:
    ValueReader(Value&& value, Source source, Flavour flavour = Flavour::Json);
    ValueReader(Reader& parent, Value&& value, Source source = Source::Content);
    ~ValueReader() override;

    bool peek(Value::Type& type) override;
    void consume() override;
    void take_string(std::string& out) override;
    bool begin_array(std::size_t& size_hint) override;
    bool next_element(bool& more) override;
    bool end_array(std::size_t taken) override;
    bool begin_object(std::size_t& size_hint) override;
    bool next_key(bool& more) override;
    bool end_object(std::size_t taken) override;
    bool skip() override;
    bool take_value(Value& out, bool tree) override;
    bool take_raw(RawValue& out) override;

private:
    struct Frame {
        Value* container;
        std::size_t next;
        bool object;
    };
    Value* current();
    void advance();

    Error own_error_;
    Value root_;
    bool root_done_ = false;
    std::vector<Frame> stack_;
};

// --- Element readers ---------------------------------------------------------------------
// Overloads of `read(Reader&, T&)`; generated model types add their own in their namespace
// (found by argument-dependent lookup). Expected texts: "a boolean", "a string", "i32", "u32",
// "u64", "f64", "a sequence", "a map", ...

bool read(Reader& r, bool& out);
bool read(Reader& r, std::string& out);
bool read(Reader& r, std::int8_t& out);
bool read(Reader& r, std::int16_t& out);
bool read(Reader& r, std::int32_t& out);
bool read(Reader& r, std::int64_t& out);
bool read(Reader& r, std::uint8_t& out);
bool read(Reader& r, std::uint16_t& out);
bool read(Reader& r, std::uint32_t& out);
bool read(Reader& r, std::uint64_t& out);
bool read(Reader& r, double& out);
bool read(Reader& r, float& out);
// Any JSON value (the free-form `message` of an IPC message): text and content become a value
// tree; a tree is moved.
bool read(Reader& r, Value& out);
// Any JSON value kept as its text (`raw`): the payload of an IPC envelope.
bool read(Reader& r, RawValue& out);
// A size or position: an unsigned 64-bit integer whose errors expect "usize".
bool read_usize(Reader& r, std::uint64_t& out);
// A text whose errors expect `expected` ("path string").
bool read_string_as(Reader& r, std::string& out, std::string_view expected);

// Integers of any width with an explicit expected text (the generator's choice of names).
bool read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::string_view expected,
                  std::int64_t& out_signed, std::uint64_t& out_unsigned);

// Optional: null gives none, anything else is read as T.
template <typename T>
bool read(Reader& r, std::optional<T>& out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::Null) {
        r.consume();
        out.reset();
        return true;
    }
    return read(r, out.emplace());
}

// Patch field over an optional value: an absent key leaves `out` unset (no change, the record
// reader does not call this); null sets it to none (clear); any other value sets it. Writers
// write a clear as null, so a patch reads back as it was written.
template <typename T>
bool read_patch_field(Reader& r, std::optional<std::optional<T>>& out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::Null) {
        r.consume();
        out.emplace();
        return true;
    }
    return read(r, out.emplace().emplace());
}
template <typename T>
bool read(Reader& r, std::optional<std::optional<T>>& out) {
    return read_patch_field(r, out);
}

// Sequences. `reserve_cap(sizeof(T))` bounds what an announced count may reserve (1 MiB).
std::size_t reserve_cap(std::size_t hint, std::size_t element_size) noexcept;
bool begin_list(Reader& r, std::size_t& hint);  // expects "a sequence"

template <typename T>
bool read(Reader& r, std::vector<T>& out) {
    std::size_t hint;
    if (!begin_list(r, hint)) return false;
    out.clear();
    out.reserve(reserve_cap(hint, sizeof(T)));
    std::size_t taken = 0;
    for (;;) {
        bool more;
        if (!r.next_element(more)) return false;
        if (!more) break;
        if (!read(r, out.emplace_back())) {
            r.after_error_in(false);
            return false;
        }
        ++taken;
    }
    return r.end_array(taken);
}

// Maps keyed by text (ids): an object; a repeated key replaces the earlier value.
bool begin_map(Reader& r, std::size_t& hint);  // expects "a map"

template <typename Map>
bool read_map(Reader& r, Map& out) {
    std::size_t hint;
    if (!begin_map(r, hint)) return false;
    out.clear();
    std::size_t taken = 0;
    for (;;) {
        bool more;
        if (!r.next_key(more)) return false;
        if (!more) break;
        std::string key(r.key());
        typename Map::mapped_type value{};
        if (!read(r, value)) {
            r.after_error_in(true);
            return false;
        }
        out.insert_or_assign(std::move(key), std::move(value));
        ++taken;
    }
    return r.end_object(taken);
}
template <typename T>
bool read(Reader& r, std::map<std::string, T>& out) {
    return read_map(r, out);
}
template <typename T>
bool read(Reader& r, std::unordered_map<std::string, T>& out) {
    return read_map(r, out);
}

// A fixed pair (list insertions, resolutions): exactly two elements, "a tuple of size 2".
bool begin_pair(Reader& r);
bool end_pair(Reader& r, std::size_t taken);
template <typename A, typename B>
bool read(Reader& r, std::pair<A, B>& out) {
    if (!begin_pair(r)) return false;
    bool more;
    if (!r.next_element(more)) return false;
    if (!more) return end_pair(r, 0) && r.fail(invalid_length(0, "a tuple of size 2"));
    if (!read(r, out.first)) return (r.after_error_in(false), false);
    if (!r.next_element(more)) return false;
    if (!more) return end_pair(r, 1) && r.fail(invalid_length(1, "a tuple of size 2"));
    if (!read(r, out.second)) return (r.after_error_in(false), false);
    return end_pair(r, 2);
}

// --- Records: a table of fields and one call ---------------------------------------------

enum class Presence : std::uint8_t {
    Required,   // absent in map form: "missing field `f`"
    Optional,   // absent in map form: left as none; in sequence form the element must be there
    Defaulted,  // absent in map form or beyond the end of the array in sequence form: left as
                // default constructed (every entry of a node patch)
};

struct Field {
    std::string_view name;  // the wire name
    Presence presence;
    // Reads the field's value into the record at `record`.
    bool (*read)(Reader& r, void* record);
};

struct Record {
    std::string_view expecting;         // "struct Clip" / "struct variant E::V"
    std::string_view length_expecting;  // "struct Clip with 5 elements" (" with 1 element")
    const Field* fields;
    std::size_t count;
    // Optional generated matcher: key -> field index, `count` for no field. When null, keys are
    // compared with the field names by length and bytes.
    std::uint32_t (*match)(std::string_view key) = nullptr;
};

// Reads a record in map form (object) or sequence form (array) into `out`, which the caller has
// default-constructed. Anything else fails with "invalid type: ..., expected struct T".
bool read_record(Reader& r, const Record& record, void* out);

// A record without fields: any object (members skipped unread), or an empty array.
bool read_empty_record(Reader& r, std::string_view expecting);

// --- Internally tagged unions ------------------------------------------------------------

struct Union {
    std::string_view name;         // "MediaTrack"
    std::string_view expecting;    // "internally tagged enum MediaTrack"
    std::string_view tag_key;      // "kind", "type", "__patch_kind"
    const std::string_view* tags;  // wire tags in declaration order
    std::size_t count;
    // Externally tagged only: the one-member object is checked alike on every path (below).
    bool single_key = false;
};

// The tag step: takes the next value whole. An object gives the variant named by the member
// `tag_key` (anywhere among the members) and the other members, in the order met, as the rest;
// an array gives the variant named by its first element and the other elements as the rest.
// From text and value trees the tag must be a string; from buffered content it may also be the
// variant's position. Errors: "invalid type: ..., expected internally tagged enum U",
// "missing field `kind`", "duplicate field `kind`", "unknown variant `x`, expected ...",
// "invalid value: integer `5`, expected variant index 0 <= i < 5",
// "invalid type: ..., expected variant identifier".
bool read_tag(Reader& r, const Union& u, std::size_t& variant, Value& rest);

// The body of a unit variant: any object (members dropped), or an empty array ("invalid length n,
// expected 0 elements in sequence"). `expecting` is "unit variant U::V".
bool read_unit_variant(Reader& body, std::string_view expecting);

// One variant of a union, for `read_union`: reads the variant's body into the union at `out`.
// A unit variant calls `read_unit_variant`, a struct variant `read_record` with its record
// table, a variant wrapping a record that record's reader.
struct Variant {
    bool (*read)(Reader& body, void* out);
};

// Tag step, then the chosen variant's reader over the rest (`variants` has `u.count` entries).
bool read_union(Reader& r, const Union& u, const Variant* variants, void* out);

// --- Externally tagged unions ------------------------------------------------------------
// "Variant" for a unit variant, {"Variant": body} for the others. Value trees and buffered
// content refuse an object of other than one member ("invalid value: map, expected map with a
// single key") and other kinds ("invalid type: ..., expected string or map"); text wants `}`
// right after the body.
// A `single_key` union reads alike from every source: an object of N members other than one
// fails with "invalid length N, expected map with a single key" before its body is read (an
// unknown variant name, met first in text, fails first), any other kind with "invalid type:
// ..., expected string or map". From text the body is taken whole (a raw body as its span,
// others as buffered content) and read once the members are counted.

struct ExternalVariant {
    // Reads the variant into `out`; `has_body` is false for the bare-string form, else the body
    // is the next value of `r`.
    bool (*read)(Reader& r, bool has_body, void* out);
    // A variant whose body is a raw value: takes it (single-key unions read it this way).
    bool (*take_raw)(RawValue& body, void* out) = nullptr;
};

bool read_external_union(Reader& r, const Union& u, const ExternalVariant* variants, void* out);
// Body of a unit variant: none, or null (content also takes an empty object); otherwise
// "invalid type: ..., expected unit".
bool read_external_unit(Reader& r, bool has_body);
// Body of a struct variant: a record in either form; the bare-string form fails with
// "invalid type: unit variant, expected struct variant".
bool read_external_struct(Reader& r, bool has_body, const Record& record, void* out);
// The bare-string form where a body is required ("newtype variant", "tuple variant").
bool external_body_missing(Reader& r, std::string_view expected);

// Matching helpers (the generated matchers may use these).
// Index of `key` among `names` by length and bytes, `names.size()` when absent.
std::size_t match_name(std::string_view key, std::span<const std::string_view> names) noexcept;

// --- Entry points -------------------------------------------------------------------------

template <typename T>
bool read_text(std::string_view text, T& out, Error& error, Flavour flavour = Flavour::Json) {
    TextReader r(text, flavour);
    if (!read(r, out) || !r.finish()) {
        r.locate_error();
        error = r.take_error();
        return false;
    }
    return true;
}

template <typename T>
bool read_value(Value&& value, Source source, T& out, Error& error,
                Flavour flavour = Flavour::Json) {
    ValueReader r(std::move(value), source, flavour);
    if (!read(r, out)) {
        error = r.take_error();
        return false;
    }
    return true;
}

// Result forms: the error text becomes the message of the base error.
template <typename T>
Result<T> from_text(std::string_view text, Flavour flavour = Flavour::Json) {
    T out{};
    Error e;
    if (!read_text(text, out, e, flavour)) return Err(e.to_error());
    return out;
}
template <typename T>
Result<T> from_value(Value value, Flavour flavour = Flavour::Json) {
    T out{};
    Error e;
    if (!read_value(std::move(value), Source::Tree, out, e, flavour)) return Err(e.to_error());
    return out;
}
template <typename T>
Result<T> from_content(Value content, Flavour flavour = Flavour::Json) {
    T out{};
    Error e;
    if (!read_value(std::move(content), Source::Content, out, e, flavour)) return Err(e.to_error());
    return out;
}

}  // namespace velmora::json
