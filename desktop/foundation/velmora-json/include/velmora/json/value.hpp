#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/json/error.hpp"

namespace velmora::json {

struct Member;

// One JSON value. The same type holds both in-memory forms:
//  - a value tree (`parse`, `Value::insert`): every object holds each key once, in ascending
//    byte order of the keys; a repeated key keeps its last value;
//  - buffered content (`parse_content`): objects keep their members in document order, repeated
//    keys included, exactly as a reader met them.
// A number is exactly one of an unsigned 64-bit integer (every non-negative integer), a signed
// 64-bit integer (every negative integer) or a finite double; a non-finite double becomes null.
class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    Value() noexcept : type_(Type::Null), u_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool v) noexcept : type_(Type::Bool), b_(v) {}
    Value(int v) noexcept { set_signed(v); }
    Value(long v) noexcept { set_signed(v); }
    Value(long long v) noexcept { set_signed(v); }
    Value(unsigned v) noexcept : type_(Type::UInt), u_(v) {}
    Value(unsigned long v) noexcept : type_(Type::UInt), u_(v) {}
    Value(unsigned long long v) noexcept : type_(Type::UInt), u_(v) {}
    Value(double v) noexcept;
    Value(float v) noexcept : Value(static_cast<double>(v)) {}
    Value(std::string v) noexcept : type_(Type::String) { new (&s_) std::string(std::move(v)); }
    Value(std::string_view v) : Value(std::string(v)) {}
    Value(const char* v) : Value(std::string(v)) {}
    Value(Array v) noexcept : type_(Type::Array) { new (&a_) Array(std::move(v)); }
    Value(Object v) noexcept;

    static Value array() { return Value(Array{}); }
    static Value object();
    // Exact number forms: negative values as Int, others as UInt.
    static Value from_i64(std::int64_t v) noexcept;
    static Value from_u64(std::uint64_t v) noexcept;

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { destroy(); }

    Type type() const noexcept { return type_; }
    bool is_null() const noexcept { return type_ == Type::Null; }
    bool is_bool() const noexcept { return type_ == Type::Bool; }
    bool is_number() const noexcept {
        return type_ == Type::UInt || type_ == Type::Int || type_ == Type::Float;
    }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_array() const noexcept { return type_ == Type::Array; }
    bool is_object() const noexcept { return type_ == Type::Object; }

    // Accessors; the caller checks the type first.
    bool as_bool() const noexcept { return b_; }
    std::uint64_t as_u64() const noexcept { return u_; }
    std::int64_t as_i64() const noexcept { return i_; }
    double as_f64() const noexcept { return f_; }
    const std::string& as_string() const noexcept { return s_; }
    std::string& as_string() noexcept { return s_; }
    const Array& as_array() const noexcept { return a_; }
    Array& as_array() noexcept { return a_; }
    const Object& as_object() const noexcept { return o_; }
    Object& as_object() noexcept { return o_; }

    // Value-tree building: inserts in key order; a key already present takes the new value.
    // Turns a null into an empty object first.
    void insert(std::string key, Value value);
    // Appends to an array (a null becomes an empty array first).
    void push_back(Value value);
    // Object member lookup (binary search on a tree, linear on buffered content).
    const Value* find(std::string_view key) const noexcept;

    // Buffered content into a value tree: objects sorted by key, the last repeated key wins.
    void sort_objects();

    // How this value is named in an error text ("integer `5`", "map", ...). String views point
    // into this value.
    Found found() const noexcept;

    // Compact text (members in stored order) and the pretty form (2-space indent).
    std::string to_text() const;
    std::string to_pretty_text() const;

    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    void destroy() noexcept;
    void set_signed(long long v) noexcept {
        if (v < 0) {
            type_ = Type::Int;
            i_ = v;
        } else {
            type_ = Type::UInt;
            u_ = static_cast<std::uint64_t>(v);
        }
    }

    Type type_;
    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double f_;
        std::string s_;
        Array a_;
        Object o_;
    };
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value(Object v) noexcept : type_(Type::Object) {
    new (&o_) Object(std::move(v));
}
inline Value Value::object() {
    return Value(Object{});
}

// Objects nest at most this deep less one: the 128th level fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// Parses a whole text into a value tree / buffered content. Syntax errors carry
// " at line L column C"; only whitespace may follow the value ("trailing characters").
bool parse(std::string_view text, Value& out, Error& error);
bool parse_content(std::string_view text, Value& out, Error& error);
Result<Value> parse(std::string_view text);
Result<Value> parse_content(std::string_view text);

}  // namespace velmora::json
