#include "velmora/json/value.hpp"

#include <algorithm>
#include <cmath>

#include "lexer.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {

Value::Value(double v) noexcept {
    if (std::isfinite(v)) {
        type_ = Type::Float;
        f_ = v;
    } else {
        type_ = Type::Null;
        u_ = 0;
    }
}

Value Value::from_i64(std::int64_t v) noexcept {
    Value out;
    if (v < 0) {
        out.type_ = Type::Int;
        out.i_ = v;
    } else {
        out.type_ = Type::UInt;
        out.u_ = static_cast<std::uint64_t>(v);
    }
    return out;
}

Value Value::from_u64(std::uint64_t v) noexcept {
    Value out;
    out.type_ = Type::UInt;
    out.u_ = v;
    return out;
}

Value::Value(const Value& other) : type_(other.type_) {
    switch (type_) {
        case Type::String:
            new (&s_) std::string(other.s_);
            break;
        case Type::Array:
            new (&a_) Array(other.a_);
            break;
        case Type::Object:
            new (&o_) Object(other.o_);
            break;
        default:
            u_ = other.u_;
    }
}

Value::Value(Value&& other) noexcept : type_(other.type_) {
    switch (type_) {
        case Type::String:
            new (&s_) std::string(std::move(other.s_));
            break;
        case Type::Array:
            new (&a_) Array(std::move(other.a_));
            break;
        case Type::Object:
            new (&o_) Object(std::move(other.o_));
            break;
        default:
            u_ = other.u_;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (type_ < Type::String) {
        // Nothing to release, and `other` cannot live inside a scalar.
        new (this) Value(std::move(other));
    } else if (this != &other) {
        // `other` may live inside this value: move it out before destroying.
        Value tmp(std::move(other));
        destroy();
        new (this) Value(std::move(tmp));
    }
    return *this;
}

void Value::destroy() noexcept {
    switch (type_) {
        case Type::String:
            s_.~basic_string();
            break;
        case Type::Array:
            a_.~vector();
            break;
        case Type::Object:
            o_.~vector();
            break;
        default:
            break;
    }
    type_ = Type::Null;
}

void Value::insert(std::string key, Value value) {
    if (type_ != Type::Object) *this = object();
    auto it = std::lower_bound(o_.begin(), o_.end(), key,
                               [](const Member& m, const std::string& k) { return m.key < k; });
    if (it != o_.end() && it->key == key) {
        it->value = std::move(value);
    } else {
        o_.insert(it, Member{std::move(key), std::move(value)});
    }
}

void Value::push_back(Value value) {
    if (type_ != Type::Array) *this = array();
    a_.push_back(std::move(value));
}

const Value* Value::find(std::string_view key) const noexcept {
    if (type_ != Type::Object) return nullptr;
    // Trees are sorted; buffered content is not, and there the last occurrence counts as well.
    const Value* hit = nullptr;
    for (const auto& m : o_)
        if (m.key == key) hit = &m.value;
    return hit;
}

void Value::sort_objects() {
    if (type_ == Type::Array) {
        for (auto& e : a_) e.sort_objects();
    } else if (type_ == Type::Object) {
        detail::sort_members(o_);
        for (auto& m : o_) m.value.sort_objects();
    }
}

Found Value::found() const noexcept {
    switch (type_) {
        case Type::Null:
            return Found::unit();
        case Type::Bool:
            return Found::boolean(b_);
        case Type::UInt:
            return Found::unsigned_int(u_);
        case Type::Int:
            return Found::signed_int(i_);
        case Type::Float:
            return Found::floating(f_);
        case Type::String:
            return Found::string(s_);
        case Type::Array:
            return Found::seq();
        case Type::Object:
            return Found::map();
    }
    return Found::unit();
}

std::string Value::to_text() const {
    std::string out;
    Writer w(out);
    w.value(*this);
    return out;
}

std::string Value::to_pretty_text() const {
    std::string out;
    Writer w(out, Writer::Style::Pretty);
    w.value(*this);
    return out;
}

bool operator==(const Value& a, const Value& b) noexcept {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
        case Value::Type::Null:
            return true;
        case Value::Type::Bool:
            return a.b_ == b.b_;
        case Value::Type::UInt:
            return a.u_ == b.u_;
        case Value::Type::Int:
            return a.i_ == b.i_;
        case Value::Type::Float:
            return a.f_ == b.f_;
        case Value::Type::String:
            return a.s_ == b.s_;
        case Value::Type::Array:
            return a.a_ == b.a_;
        case Value::Type::Object:
            return a.o_ == b.o_;
    }
    return false;
}

namespace {

bool parse_text(std::string_view text, Value& out, Error& error, bool tree) {
    detail::Lexer lx(text);
    if (!detail::parse_value(lx, out, tree, error)) return false;
    if (lx.skip_ws() != -1) {
        error = lx.peek_error(detail::kTrailingCharacters);
        return false;
    }
    return true;
}

}  // namespace

bool parse(std::string_view text, Value& out, Error& error) {
    return parse_text(text, out, error, true);
}

bool parse_content(std::string_view text, Value& out, Error& error) {
    return parse_text(text, out, error, false);
}

Result<Value> parse(std::string_view text) {
    Value v;
    Error e;
    if (!parse(text, v, e)) return Err(e.to_error());
    return v;
}

Result<Value> parse_content(std::string_view text) {
    Value v;
    Error e;
    if (!parse_content(text, v, e)) return Err(e.to_error());
    return v;
}

}  // namespace velmora::json
