#include "velmora/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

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
    int exp = 0;
    std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp);
    return exp + 1;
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
        out += 'e';
        out += std::to_string(p - 1);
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
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') {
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

void Writer::value(const Value& v) {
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
