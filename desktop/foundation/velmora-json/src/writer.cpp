#include "velmora/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "lexer.hpp"

namespace velmora::json {

namespace {

// Shortest round-trip digits of `v` (finite, non-zero, positive) and its decimal exponent p with
// 10^(p-1) <= v < 10^p.
template <typename F>
int shortest_digits(F v, char* digits, int& ndigits) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // d[.ddd]e[+-]XX
    const char* p = buf;
    ndigits = 0;
    while (p < res.ptr && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    // e[+-]XX
    ++p;
    bool neg = *p == '-';
    ++p;
    int exp = 0;
    while (p < res.ptr) exp = exp * 10 + (*p++ - '0');
    return (neg ? -exp : exp) + 1;
}

// Lays out digits by the JSON number rules: plain between 1e-5 and 1e16, exponent otherwise.
template <typename F>
void append_float(std::string& out, F v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) out += '-';
    v = std::fabs(v);
    if (v == 0) {
        out += "0.0";
        return;
    }
    char d[32];
    int n;
    int p = shortest_digits(v, d, n);
    if (p >= 1 && p <= 16) {
        if (n <= p) {
            out.append(d, n);
            out.append(static_cast<std::size_t>(p - n), '0');
            out += ".0";
        } else {
            out.append(d, p);
            out += '.';
            out.append(d + p, n - p);
        }
    } else if (p <= 0 && p > -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out.append(d, n);
    } else {
        out += d[0];
        if (n > 1) {
            out += '.';
            out.append(d + 1, n - 1);
        }
        char e[8];
        auto r = std::to_chars(e, e + sizeof e, p - 1);
        out += 'e';
        out.append(e, r.ptr - e);
    }
}

}  // namespace

void append_f64(std::string& out, double v) {
    append_float(out, v);
}

void append_f32(std::string& out, float v) {
    append_float(out, v);
}

std::string format_f64(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string out;
    append_f64(out, v);
    return out;
}

std::string format_f64_plain(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(v)) out += '-';
    v = std::fabs(v);
    if (v == 0) return out + "0.0";
    char d[32];
    int n;
    int p = shortest_digits(v, d, n);
    if (p >= n) {
        out.append(d, n);
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else if (p > 0) {
        out.append(d, p);
        out += '.';
        out.append(d + p, n - p);
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out.append(d, n);
    }
    return out;
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* p = s.data();
    const char* end = p + s.size();
    // Most texts need no escape: find the first byte that does.
    const char* q = p;
    while (q < end && !detail::kNotRaw.is[static_cast<unsigned char>(*q)]) ++q;
    if (q == end) {
        out += '"';
        out.append(p, s.size());
        out += '"';
        return;
    }
    out += '"';
    const char* run = p;
    p = q;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!detail::kNotRaw.is[c]) {
            ++p;
            continue;
        }
        out.append(run, p - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
        run = ++p;
    }
    out.append(run, end - run);
    out += '"';
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr - buf);
    comma_ = true;
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr - buf);
    comma_ = true;
}

void Writer::key(std::string_view k) {
    before_value();
    append_string(out_, k);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
    comma_ = false;
}

void Writer::newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

namespace {

// The compact text of a tree, without the writer's per-value state: the hot path of sending a
// snapshot.
void write_compact(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            out.append("null", 4);
            break;
        case Value::Type::Bool:
            if (v.as_bool()) {
                out.append("true", 4);
            } else {
                out.append("false", 5);
            }
            break;
        case Value::Type::UInt: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_u64());
            out.append(buf, r.ptr - buf);
            break;
        }
        case Value::Type::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_i64());
            out.append(buf, r.ptr - buf);
            break;
        }
        case Value::Type::Float:
            append_f64(out, v.as_f64());
            break;
        case Value::Type::String:
            append_string(out, v.as_string());
            break;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_compact(out, e);
            }
            out += ']';
            break;
        }
        case Value::Type::Object: {
            out += '{';
            bool first = true;
            for (const auto& m : v.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, m.key);
                out += ':';
                write_compact(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

void Writer::value(const Value& v) {
    if (style_ == Style::Compact &&
        (v.type() == Value::Type::Array || v.type() == Value::Type::Object)) {
        before_value();
        write_compact(out_, v);
        comma_ = true;
        return;
    }
    switch (v.type()) {
        case Value::Type::Null:
            null();
            break;
        case Value::Type::Bool:
            boolean(v.as_bool());
            break;
        case Value::Type::UInt:
            u64(v.as_u64());
            break;
        case Value::Type::Int:
            i64(v.as_i64());
            break;
        case Value::Type::Float:
            f64(v.as_f64());
            break;
        case Value::Type::String:
            string(v.as_string());
            break;
        case Value::Type::Array:
            begin_array();
            for (const auto& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Type::Object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

}  // namespace velmora::json
