#include "velmora/json/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "velmora/json/writer.hpp"

namespace velmora::json {

// --- Reader --------------------------------------------------------------------------------

bool Reader::fail(Error e) {
    locate(e);
    *error_ = std::move(e);
    return false;
}

Found Reader::found() const noexcept {
    switch (cur_type_) {
        case Value::Type::Null:
            return Found::unit();
        case Value::Type::Bool:
            return Found::boolean(cur_b_);
        case Value::Type::UInt:
            return Found::unsigned_int(cur_u_);
        case Value::Type::Int:
            return Found::signed_int(cur_i_);
        case Value::Type::Float:
            return Found::floating(cur_f_);
        case Value::Type::String:
            return Found::string(cur_s_);
        case Value::Type::Array:
            return Found::seq();
        case Value::Type::Object:
            return Found::map();
    }
    return Found::unit();
}

bool Reader::invalid_type(std::string_view expected) {
    return fail(json::invalid_type(found(), expected, flavour_));
}

bool Reader::invalid_value(std::string_view expected) {
    return fail(json::invalid_value(found(), expected, flavour_));
}

// --- ValueReader ---------------------------------------------------------------------------

ValueReader::ValueReader(Value&& value, Source source, Flavour flavour)
    : Reader(source, flavour, &own_error_), root_(std::move(value)) {}

ValueReader::ValueReader(Reader& parent, Value&& value, Source source)
    : Reader(source, parent.flavour(), sink_of(parent)), root_(std::move(value)) {}

ValueReader::~ValueReader() = default;

Value* ValueReader::current() {
    if (stack_.empty()) return &root_;
    Frame& f = stack_.back();
    if (f.object) return &f.container->as_object()[f.next].value;
    return &f.container->as_array()[f.next];
}

void ValueReader::advance() {
    if (stack_.empty()) {
        root_done_ = true;
    } else {
        ++stack_.back().next;
    }
}

bool ValueReader::peek(Value::Type& type) {
    const Value* v = current();
    cur_type_ = v->type();
    switch (cur_type_) {
        case Value::Type::Bool:
            cur_b_ = v->as_bool();
            break;
        case Value::Type::UInt:
            cur_u_ = v->as_u64();
            break;
        case Value::Type::Int:
            cur_i_ = v->as_i64();
            break;
        case Value::Type::Float:
            cur_f_ = v->as_f64();
            break;
        case Value::Type::String:
            cur_s_ = v->as_string();
            break;
        default:
            break;
    }
    type = cur_type_;
    return true;
}

void ValueReader::consume() {
    advance();
}

void ValueReader::take_string(std::string& out) {
    out = std::move(current()->as_string());
    advance();
}

bool ValueReader::begin_array(std::size_t& size_hint) {
    Value* v = current();
    size_hint = v->as_array().size();
    stack_.push_back({v, 0, false});
    return true;
}

bool ValueReader::next_element(bool& more) {
    const Frame& f = stack_.back();
    more = f.next < f.container->as_array().size();
    return true;
}

bool ValueReader::end_array(std::size_t taken) {
    Frame f = stack_.back();
    stack_.pop_back();
    advance();
    std::size_t size = f.container->as_array().size();
    std::size_t left = size - f.next;
    if (left == 0) return true;
    if (source_ == Source::Tree) return fail(invalid_length(size, "fewer elements in array"));
    return fail(invalid_length(taken + left, elements_in_sequence(taken)));
}

bool ValueReader::begin_object(std::size_t& size_hint) {
    Value* v = current();
    size_hint = v->as_object().size();
    stack_.push_back({v, 0, true});
    return true;
}

bool ValueReader::next_key(bool& more) {
    const Frame& f = stack_.back();
    const auto& members = f.container->as_object();
    more = f.next < members.size();
    if (more) key_ = members[f.next].key;
    return true;
}

bool ValueReader::end_object(std::size_t taken) {
    Frame f = stack_.back();
    stack_.pop_back();
    advance();
    std::size_t size = f.container->as_object().size();
    std::size_t left = size - f.next;
    if (left == 0) return true;
    if (source_ == Source::Tree) return fail(invalid_length(size, "fewer elements in map"));
    return fail(invalid_length(taken + left, elements_in_map(taken)));
}

bool ValueReader::skip() {
    advance();
    return true;
}

bool ValueReader::take_raw(RawValue& out) {
    std::string text;
    Writer w(text);
    w.value(*current());
    advance();
    out = RawValue(std::move(text));
    return true;
}

bool ValueReader::take_value(Value& out, bool tree) {
    out = std::move(*current());
    advance();
    if (tree && source_ == Source::Content) out.sort_objects();
    return true;
}

// --- Element readers -----------------------------------------------------------------------

namespace {

// Peeks the next value; anything but a `want` fails with `expected`.
inline bool peek_as(Reader& r, Value::Type want, std::string_view expected) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t != want) return r.invalid_type(expected);
    return true;
}

// Records an error found inside an array or object, then lets the reader step out of it.
bool fail_inside(Reader& r, Error e, bool object) {
    r.fail(std::move(e));
    r.after_error_in(object);
    return false;
}

// A member or element failed to read: the reader steps out of its array or object.
bool failed_inside(Reader& r, bool object) {
    r.after_error_in(object);
    return false;
}

}  // namespace

bool read(Reader& r, bool& out) {
    if (!peek_as(r, Value::Type::Bool, "a boolean")) return false;
    out = r.scalar_bool();
    r.consume();
    return true;
}

bool read(Reader& r, std::string& out) {
    return read_string_as(r, out, "a string");
}

bool read_string_as(Reader& r, std::string& out, std::string_view expected) {
    if (!peek_as(r, Value::Type::String, expected)) return false;
    r.take_string(out);
    return true;
}

bool read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::string_view expected,
                  std::int64_t& out_signed, std::uint64_t& out_unsigned) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::UInt) {
        std::uint64_t v = r.scalar_u64();
        if (v > max) return r.invalid_value(expected);
        out_unsigned = v;
        out_signed = static_cast<std::int64_t>(v);
    } else if (t == Value::Type::Int) {
        std::int64_t v = r.scalar_i64();
        if (v < min) return r.invalid_value(expected);
        out_signed = v;
        out_unsigned = static_cast<std::uint64_t>(v);
    } else {
        return r.invalid_type(expected);
    }
    r.consume();
    return true;
}

namespace {

template <typename T>
bool read_int(Reader& r, T& out, std::string_view expected) {
    std::int64_t s;
    std::uint64_t u;
    if (!read_integer(r, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()), expected, s, u))
        return false;
    out = static_cast<T>(std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u));
    return true;
}

}  // namespace

bool read(Reader& r, std::int8_t& out) {
    return read_int(r, out, "i8");
}
bool read(Reader& r, std::int16_t& out) {
    return read_int(r, out, "i16");
}
bool read(Reader& r, std::int32_t& out) {
    return read_int(r, out, "i32");
}
bool read(Reader& r, std::int64_t& out) {
    return read_int(r, out, "i64");
}
bool read(Reader& r, std::uint8_t& out) {
    return read_int(r, out, "u8");
}
bool read(Reader& r, std::uint16_t& out) {
    return read_int(r, out, "u16");
}
bool read(Reader& r, std::uint32_t& out) {
    return read_int(r, out, "u32");
}
bool read(Reader& r, std::uint64_t& out) {
    return read_int(r, out, "u64");
}
bool read_usize(Reader& r, std::uint64_t& out) {
    return read_int(r, out, "usize");
}

namespace {

template <typename T>
bool read_float(Reader& r, T& out, std::string_view expected) {
    Value::Type t;
    if (!r.peek(t)) return false;
    switch (t) {
        case Value::Type::UInt:
            out = static_cast<T>(r.scalar_u64());
            break;
        case Value::Type::Int:
            out = static_cast<T>(r.scalar_i64());
            break;
        case Value::Type::Float:
            out = static_cast<T>(r.scalar_f64());
            break;
        default:
            return r.invalid_type(expected);
    }
    r.consume();
    return true;
}

}  // namespace

bool read(Reader& r, double& out) {
    return read_float(r, out, "f64");
}

bool read(Reader& r, float& out) {
    return read_float(r, out, "f32");
}

bool read(Reader& r, RawValue& out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    return r.take_raw(out);
}

bool read(Reader& r, Value& out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    return r.take_value(out, true);
}

std::size_t reserve_cap(std::size_t hint, std::size_t element_size) noexcept {
    std::size_t cap = (std::size_t{1} << 20) / (element_size ? element_size : 1);
    return std::min(hint, cap);
}

bool begin_list(Reader& r, std::size_t& hint) {
    return peek_as(r, Value::Type::Array, "a sequence") && r.begin_array(hint);
}

bool begin_map(Reader& r, std::size_t& hint) {
    return peek_as(r, Value::Type::Object, "a map") && r.begin_object(hint);
}

bool begin_pair(Reader& r) {
    if (!peek_as(r, Value::Type::Array, "a tuple of size 2")) return false;
    std::size_t hint;
    return r.begin_array(hint);
}

bool end_pair(Reader& r, std::size_t taken) {
    return r.end_array(taken);
}

// --- Records -------------------------------------------------------------------------------

std::size_t match_name(std::string_view key, std::span<const std::string_view> names) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == key.size() &&
            std::memcmp(names[i].data(), key.data(), key.size()) == 0)
            return i;
    }
    return names.size();
}

namespace {

std::size_t match_field(const Record& rec, std::string_view key) {
    if (rec.match) return rec.match(key);
    for (std::size_t i = 0; i < rec.count; ++i) {
        const auto& n = rec.fields[i].name;
        if (n.size() == key.size() && std::memcmp(n.data(), key.data(), key.size()) == 0) return i;
    }
    return rec.count;
}

// Which fields a map has given; on the stack for every ordinary record.
class SeenSet {
public:
    explicit SeenSet(std::size_t n) {
        if (n > kInline * 64) heap_.assign((n + 63) / 64, 0);
    }
    bool test_and_set(std::size_t i) {
        std::uint64_t* w = heap_.empty() ? inline_ : heap_.data();
        std::uint64_t bit = std::uint64_t{1} << (i % 64);
        bool was = (w[i / 64] & bit) != 0;
        w[i / 64] |= bit;
        return was;
    }
    bool test(std::size_t i) const {
        const std::uint64_t* w = heap_.empty() ? inline_ : heap_.data();
        return (w[i / 64] >> (i % 64)) & 1;
    }

private:
    static constexpr std::size_t kInline = 4;
    std::uint64_t inline_[kInline] = {};
    std::vector<std::uint64_t> heap_;
};

bool read_record_seq(Reader& r, const Record& rec, void* out) {
    std::size_t hint;
    if (!r.begin_array(hint)) return false;
    std::size_t taken = 0;
    for (; taken < rec.count; ++taken) {
        bool more;
        if (!r.next_element(more)) return false;
        if (!more) break;
        if (!rec.fields[taken].read(r, out)) return failed_inside(r, false);
    }
    if (!r.end_array(taken)) return false;
    // An array that ends early leaves defaulted fields as they are; any other field missing
    // fails, counting the elements that were there.
    for (std::size_t i = taken; i < rec.count; ++i) {
        if (rec.fields[i].presence != Presence::Defaulted)
            return r.fail(invalid_length(taken, rec.length_expecting));
    }
    return true;
}

bool read_record_map(Reader& r, const Record& rec, void* out) {
    std::size_t hint;
    if (!r.begin_object(hint)) return false;
    SeenSet seen(rec.count);
    std::size_t taken = 0;
    for (;;) {
        bool more;
        if (!r.next_key(more)) return false;
        if (!more) break;
        ++taken;
        std::size_t idx = match_field(rec, r.key());
        if (idx >= rec.count) {
            if (!r.skip()) return false;
            continue;
        }
        if (seen.test_and_set(idx))
            return fail_inside(r, duplicate_field(rec.fields[idx].name), true);
        if (!rec.fields[idx].read(r, out)) return failed_inside(r, true);
    }
    if (!r.end_object(taken)) return false;
    for (std::size_t i = 0; i < rec.count; ++i) {
        if (rec.fields[i].presence == Presence::Required && !seen.test(i))
            return r.fail(missing_field(rec.fields[i].name));
    }
    return true;
}

}  // namespace

bool read_record(Reader& r, const Record& rec, void* out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::Object) return read_record_map(r, rec, out);
    if (t == Value::Type::Array) return read_record_seq(r, rec, out);
    return r.invalid_type(rec.expecting);
}

bool read_empty_record(Reader& r, std::string_view expecting) {
    Value::Type t;
    if (!r.peek(t)) return false;
    std::size_t hint;
    if (t == Value::Type::Array) {
        if (!r.begin_array(hint)) return false;
        return r.end_array(0);
    }
    if (t != Value::Type::Object) return r.invalid_type(expecting);
    if (!r.begin_object(hint)) return false;
    std::size_t taken = 0;
    for (;;) {
        bool more;
        if (!r.next_key(more)) return false;
        if (!more) break;
        ++taken;
        if (!r.skip()) return false;
    }
    return r.end_object(taken);
}

// --- Unions --------------------------------------------------------------------------------

namespace {

bool identify(Reader& r, const Union& u, std::size_t& variant) {
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::String) {
        std::string_view tag = r.scalar_string();
        std::size_t i = match_name(tag, {u.tags, u.count});
        if (i == u.count) return r.fail(unknown_variant(tag, {u.tags, u.count}));
        variant = i;
        r.consume();
        return true;
    }
    if (t == Value::Type::UInt && r.source() == Source::Content) {
        if (r.scalar_u64() >= u.count) {
            return r.invalid_value("variant index 0 <= i < " + std::to_string(u.count));
        }
        variant = static_cast<std::size_t>(r.scalar_u64());
        r.consume();
        return true;
    }
    return r.invalid_type("variant identifier");
}

constexpr std::size_t kRestMapReserve = 16384;
constexpr std::size_t kRestSeqReserve = 32768;

}  // namespace

bool read_tag(Reader& r, const Union& u, std::size_t& variant, Value& rest) {
    Value::Type t;
    if (!r.peek(t)) return false;
    std::size_t hint;
    if (t == Value::Type::Object) {
        if (!r.begin_object(hint)) return false;
        Value::Object members;
        members.reserve(std::min(hint, kRestMapReserve));
        bool found = false;
        std::size_t taken = 0;
        for (;;) {
            bool more;
            if (!r.next_key(more)) return false;
            if (!more) break;
            ++taken;
            std::string_view k = r.key();
            if (k.size() == u.tag_key.size() &&
                std::memcmp(k.data(), u.tag_key.data(), k.size()) == 0) {
                if (found) return fail_inside(r, duplicate_field(u.tag_key), true);
                if (!identify(r, u, variant)) return failed_inside(r, true);
                found = true;
                continue;
            }
            Member& m = members.emplace_back();
            m.key.assign(k.data(), k.size());
            if (!r.take_value(m.value, false)) return false;
        }
        if (!r.end_object(taken)) return false;
        if (!found) return r.fail(missing_field(u.tag_key));
        rest = Value(std::move(members));
        return true;
    }
    if (t == Value::Type::Array) {
        if (!r.begin_array(hint)) return false;
        bool more;
        if (!r.next_element(more)) return false;
        if (!more) {
            if (!r.end_array(0)) return false;
            return r.fail(missing_field(u.tag_key));
        }
        if (!identify(r, u, variant)) return failed_inside(r, false);
        Value::Array items;
        items.reserve(std::min(hint > 0 ? hint - 1 : 0, kRestSeqReserve));
        std::size_t taken = 1;
        for (;;) {
            if (!r.next_element(more)) return false;
            if (!more) break;
            if (!r.take_value(items.emplace_back(), false)) return false;
            ++taken;
        }
        if (!r.end_array(taken)) return false;
        rest = Value(std::move(items));
        return true;
    }
    return r.invalid_type(u.expecting);
}

bool read_unit_variant(Reader& body, std::string_view expecting) {
    return read_empty_record(body, expecting);
}

bool read_union(Reader& r, const Union& u, const Variant* variants, void* out) {
    std::size_t variant;
    Value rest;
    if (!read_tag(r, u, variant, rest)) return false;
    ValueReader body(r, std::move(rest), Source::Content);
    return variants[variant].read(body, out);
}

// --- Externally tagged unions --------------------------------------------------------------

namespace {

constexpr std::string_view kSingleKey = "map with a single key";

bool read_single_key_object(Reader& r, const Union& u, const ExternalVariant* variants, void* out) {
    std::size_t hint;
    if (!r.begin_object(hint)) return false;
    // Trees and content know their size before anything is read.
    if (r.source() != Source::Text && hint != 1) return r.fail(invalid_length(hint, kSingleKey));
    bool more;
    if (!r.next_key(more)) return false;
    if (!more) return r.end_object(0) && r.fail(invalid_length(0, kSingleKey));
    std::string_view key = r.key();
    std::size_t i = match_name(key, {u.tags, u.count});
    if (i == u.count) return fail_inside(r, unknown_variant(key, {u.tags, u.count}), true);
    const ExternalVariant& variant = variants[i];
    if (r.source() != Source::Text) {
        if (!variant.read(r, true, out)) return failed_inside(r, true);
        return r.end_object(1);
    }
    // Text: the body is taken whole, the other members counted, and only then the body read.
    RawValue raw;
    Value content;
    if (!(variant.take_raw ? r.take_raw(raw) : r.take_value(content, false))) return false;
    std::size_t members = 1;
    for (;;) {
        if (!r.next_key(more)) return false;
        if (!more) break;
        if (!r.skip()) return false;
        ++members;
    }
    if (!r.end_object(members)) return false;
    if (members != 1) return r.fail(invalid_length(members, kSingleKey));
    if (variant.take_raw) return variant.take_raw(raw, out);
    ValueReader body(r, std::move(content), Source::Content);
    return variant.read(body, true, out);
}

}  // namespace

bool read_external_union(Reader& r, const Union& u, const ExternalVariant* variants, void* out) {
    Value::Type t;
    if (!r.peek(t)) return false;
    std::size_t variant;
    if (t == Value::Type::String) {
        if (!identify(r, u, variant)) return false;
        return variants[variant].read(r, false, out);
    }
    if (u.single_key) {
        if (t != Value::Type::Object) return r.invalid_type("string or map");
        return read_single_key_object(r, u, variants, out);
    }
    if (t != Value::Type::Object) {
        if (r.source() == Source::Text)
            return r.fail(r.syntax_error("expected value", t != Value::Type::Array));
        return r.invalid_type("string or map");
    }
    std::size_t hint;
    if (r.source() != Source::Text) {
        // The object must hold exactly one member, checked before anything is read.
        if (!r.begin_object(hint)) return false;
        if (hint != 1) {
            return r.fail(json::invalid_value(Found::map(), "map with a single key", r.flavour()));
        }
    } else if (!r.begin_object(hint)) {
        return false;
    }
    bool more;
    if (!r.next_key(more)) return false;
    if (!more) {
        // Only text gets here: "{}" has no variant key.
        return r.fail(r.syntax_error("expected value", true));
    }
    std::string_view key = r.key();
    std::size_t i = match_name(key, {u.tags, u.count});
    if (i == u.count) return fail_inside(r, unknown_variant(key, {u.tags, u.count}), true);
    if (!variants[i].read(r, true, out)) return failed_inside(r, true);
    return r.end_single_member_object();
}

bool read_external_unit(Reader& r, bool has_body) {
    if (!has_body) return true;
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t == Value::Type::Null) {
        r.consume();
        return true;
    }
    if (t == Value::Type::Object && r.source() == Source::Content) {
        std::size_t hint;
        if (!r.begin_object(hint)) return false;
        if (hint == 0) return r.end_object(0);
        return r.fail(json::invalid_type(Found::map(), "unit", r.flavour()));
    }
    return r.invalid_type("unit");
}

bool read_external_struct(Reader& r, bool has_body, const Record& record, void* out) {
    if (!has_body) return external_body_missing(r, "struct variant");
    Value::Type t;
    if (!r.peek(t)) return false;
    if (t != Value::Type::Object && t != Value::Type::Array)
        return r.invalid_type("struct variant");
    return read_record(r, record, out);
}

bool external_body_missing(Reader& r, std::string_view expected) {
    Found f;
    f.type = Found::Type::Other;
    f.s = "unit variant";
    return r.fail(json::invalid_type(f, expected, r.flavour()));
}

}  // namespace velmora::json
