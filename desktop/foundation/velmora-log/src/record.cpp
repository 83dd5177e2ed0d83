#include "velmora/log/record.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora::log {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

template <typename Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

std::string header_line(std::string_view name, std::uint32_t pid) {
    std::string out;
    out.reserve(name.size() + 24);
    out.append("{\"name\":");
    append_json_string(out, name);
    out.append(",\"pid\":");
    append_int(out, pid);
    out.push_back('}');
    return out;
}

void append_record_line(std::string& out, std::int64_t time, std::uint64_t level,
                        std::string_view args) {
    out.append("{\"time\":");
    append_int(out, time);
    out.append(",\"level\":");
    append_int(out, level);
    out.append(",\"args\":");
    append_json_string(out, args);
    out.push_back('}');
}

namespace {

// A small reader for one JSON object per line with known fields. Error texts follow the usual
// "<what> at line L column C" form.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    Error error_here(std::string_view what) const {
        return error_at(what, pos_ < text_.size() ? pos_ + 1 : text_.size());
    }
    Error error_at(std::string_view what, std::size_t column) const {
        return Error(fmt::format("{} at line 1 column {}", what, column));
    }
    Error error_after(std::string_view what) const { return error_at(what, pos_); }

    void skip_ws() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void bump() { ++pos_; }

    // A scalar value read for a typed field.
    struct Number {
        bool is_float = false;
        bool negative = false;
        std::uint64_t magnitude = 0;  // integers only
        std::string text;
    };

    Result<std::string> parse_string() {
        // at the opening quote
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) return error_after("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) {
                return error_here(
                    "control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= text_.size()) return error_after("EOF while parsing a string");
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto first = TRY(parse_hex4());
                    std::uint32_t cp = first;
                    if (first >= 0xD800 && first <= 0xDBFF) {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' ||
                            text_[pos_ + 1] != 'u') {
                            return error_after("unexpected end of hex escape");
                        }
                        pos_ += 2;
                        auto second = TRY(parse_hex4());
                        if (second < 0xDC00 || second > 0xDFFF) {
                            return error_after("lone leading surrogate in hex escape");
                        }
                        cp = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
                    } else if (first >= 0xDC00 && first <= 0xDFFF) {
                        return error_after("lone leading surrogate in hex escape");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return error_after("invalid escape");
            }
        }
    }

    Result<Number> parse_number() {
        Number n;
        const std::size_t start = pos_;
        if (text_[pos_] == '-') {
            n.negative = true;
            ++pos_;
        }
        if (pos_ >= text_.size()) return error_after("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return error_here("invalid number");
        bool overflow = false;
        if (text_[pos_] == '0') {
            ++pos_;
            if (pos_ < text_.size() && is_digit(text_[pos_])) return error_here("invalid number");
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) {
                const std::uint64_t d = static_cast<std::uint64_t>(text_[pos_] - '0');
                if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    overflow = true;
                } else {
                    n.magnitude = n.magnitude * 10 + d;
                }
                ++pos_;
            }
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            n.is_float = true;
            ++pos_;
            if (pos_ >= text_.size()) return error_after("EOF while parsing a value");
            if (!is_digit(text_[pos_])) return error_here("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            n.is_float = true;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size()) return error_after("EOF while parsing a value");
            if (!is_digit(text_[pos_])) return error_here("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (overflow || (n.negative && n.magnitude > std::uint64_t{1} << 63)) {
            n.is_float = true;
        }
        n.text.assign(text_.substr(start, pos_ - start));
        return n;
    }

    // Skips any value (for keys the reader does not know).
    Status skip_value(int depth) {
        if (depth > 128) return error_here("recursion limit exceeded");
        skip_ws();
        if (at_end()) return error_after("EOF while parsing a value");
        const char c = peek();
        if (c == '"') {
            auto s = parse_string();
            if (!s) return Err(std::move(s).error());
            return ok();
        }
        if (c == '-' || is_digit(c)) {
            auto n = parse_number();
            if (!n) return Err(std::move(n).error());
            return ok();
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            const bool object = c == '{';
            ++pos_;
            skip_ws();
            if (!at_end() && peek() == close) {
                ++pos_;
                return ok();
            }
            while (true) {
                if (object) {
                    skip_ws();
                    if (at_end()) return error_after("EOF while parsing an object");
                    if (peek() != '"') return error_here("key must be a string");
                    auto key = parse_string();
                    if (!key) return Err(std::move(key).error());
                    skip_ws();
                    if (at_end()) return error_after("EOF while parsing an object");
                    if (peek() != ':') return error_here("expected `:`");
                    ++pos_;
                }
                TRY(skip_value(depth + 1));
                skip_ws();
                if (at_end()) {
                    return error_after(object ? "EOF while parsing an object"
                                              : "EOF while parsing a list");
                }
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (peek() == close) {
                    ++pos_;
                    return ok();
                }
                return error_here(object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
        }
        return error_here("expected value");
    }

    // Describes the value at the cursor for an "invalid type" message and skips it.
    Result<std::string> describe_unexpected() {
        const char c = peek();
        if (c == '"') {
            auto s = TRY(parse_string());
            std::string d = "string ";
            d.push_back('"');
            d.append(s);
            d.push_back('"');
            return d;
        }
        if (c == '-' || is_digit(c)) {
            auto n = TRY(parse_number());
            if (n.is_float) return "floating point `" + float_text(n.text) + "`";
            return "integer `" + n.text + "`";
        }
        if (c == 't') return literal("true").ok() ? Result<std::string>("boolean `true`") : last();
        if (c == 'f')
            return literal("false").ok() ? Result<std::string>("boolean `false`") : last();
        if (c == 'n') return literal("null").ok() ? Result<std::string>("null") : last();
        if (c == '[') {
            TRY(skip_value(1));
            return std::string("sequence");
        }
        if (c == '{') {
            TRY(skip_value(1));
            return std::string("map");
        }
        return error_here("expected value");
    }

    std::size_t pos() const { return pos_; }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    static std::string float_text(const std::string& text) {
        double v = std::strtod(text.c_str(), nullptr);
        if (std::isinf(v)) return text;
        std::string s = fmt::format("{}", v);
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
    }

    Result<std::string> last() { return Err(last_error_); }

    Status literal(std::string_view word) {
        for (char w : word) {
            if (pos_ >= text_.size()) {
                last_error_ = error_after("EOF while parsing a value");
                return Err(last_error_);
            }
            if (text_[pos_] != w) {
                last_error_ = error_here("expected ident");
                return Err(last_error_);
            }
            ++pos_;
        }
        return ok();
    }

    Result<std::uint32_t> parse_hex4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return error_after("EOF while parsing a string");
            const char c = text_[pos_];
            std::uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return error_here("invalid escape");
            v = v * 16 + d;
            ++pos_;
        }
        return v;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Error last_error_;
};

enum class Kind { String, U32, U64, I64 };

std::string_view expected_text(Kind kind) {
    switch (kind) {
        case Kind::String:
            return "a string";
        case Kind::U32:
            return "u32";
        case Kind::U64:
            return "u64";
        case Kind::I64:
            return "i64";
    }
    return "";
}

struct FieldValue {
    std::string text;
    std::uint64_t u = 0;
    std::int64_t i = 0;
};

Result<FieldValue> read_field(LineReader& r, Kind kind) {
    r.skip_ws();
    if (r.at_end()) return r.error_after("EOF while parsing a value");
    const char c = r.peek();
    const std::size_t start = r.pos();
    FieldValue v;
    if (kind == Kind::String && c == '"') {
        v.text = TRY(r.parse_string());
        return v;
    }
    if (kind != Kind::String && (c == '-' || (c >= '0' && c <= '9'))) {
        auto n = TRY(r.parse_number());
        if (!n.is_float) {
            const auto fail = [&] {
                return r.error_at(fmt::format("invalid value: integer `{}`, expected {}", n.text,
                                              expected_text(kind)),
                                  r.pos());
            };
            if (kind == Kind::I64) {
                if (n.negative) {
                    v.i = n.magnitude == (std::uint64_t{1} << 63)
                              ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(n.magnitude);
                } else {
                    if (n.magnitude >
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return fail();
                    v.i = static_cast<std::int64_t>(n.magnitude);
                }
                return v;
            }
            if (n.negative && n.magnitude != 0) return fail();
            if (kind == Kind::U32 && n.magnitude > 0xFFFFFFFFull) return fail();
            v.u = n.magnitude;
            return v;
        }
        // fall through to the type error below, with the number's description
        LineReader again(std::string_view(n.text));
        auto d = TRY(again.describe_unexpected());
        return r.error_at(fmt::format("invalid type: {}, expected {}", d, expected_text(kind)),
                          r.pos());
    }
    (void)start;
    auto d = TRY(r.describe_unexpected());
    return r.error_at(fmt::format("invalid type: {}, expected {}", d, expected_text(kind)),
                      r.pos());
}

struct FieldSpec {
    std::string_view name;
    Kind kind;
};

// Reads an object whose known fields are `specs`; fills `values` and `seen`.
template <std::size_t N>
Status read_object(std::string_view line, std::string_view struct_name, const FieldSpec (&specs)[N],
                   FieldValue (&values)[N]) {
    LineReader r(line);
    bool seen[N] = {};
    r.skip_ws();
    if (r.at_end()) return r.error_after("EOF while parsing a value");
    if (r.peek() != '{') {
        if (r.peek() == '[') {
            TRY(r.skip_value(0));
            return r.error_at(
                fmt::format("invalid type: sequence, expected struct {}", struct_name), r.pos());
        }
        auto d = TRY(r.describe_unexpected());
        return r.error_at(fmt::format("invalid type: {}, expected struct {}", d, struct_name),
                          r.pos());
    }
    r.bump();
    r.skip_ws();
    bool first = true;
    while (true) {
        r.skip_ws();
        if (r.at_end()) return r.error_after("EOF while parsing an object");
        if (r.peek() == '}') {
            if (!first) return r.error_here("trailing comma");
            r.bump();
            break;
        }
        if (r.peek() != '"') return r.error_here("key must be a string");
        auto key = TRY(r.parse_string());
        std::size_t field = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (key == specs[i].name) field = i;
        }
        if (field < N && seen[field]) {
            return r.error_after(fmt::format("duplicate field `{}`", specs[field].name));
        }
        r.skip_ws();
        if (r.at_end()) return r.error_after("EOF while parsing an object");
        if (r.peek() != ':') return r.error_here("expected `:`");
        r.bump();
        if (field < N) {
            values[field] = TRY(read_field(r, specs[field].kind));
            seen[field] = true;
        } else {
            TRY(r.skip_value(1));
        }
        r.skip_ws();
        if (r.at_end()) return r.error_after("EOF while parsing an object");
        if (r.peek() == ',') {
            r.bump();
            first = false;
            r.skip_ws();
            if (!r.at_end() && r.peek() == '}') return r.error_here("trailing comma");
            continue;
        }
        if (r.peek() == '}') {
            r.bump();
            break;
        }
        return r.error_here("expected `,` or `}`");
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) return r.error_after(fmt::format("missing field `{}`", specs[i].name));
    }
    r.skip_ws();
    if (!r.at_end()) return r.error_here("trailing characters");
    return ok();
}

}  // namespace

Result<LogHeader> read_log_header(std::string_view line) {
    static constexpr FieldSpec kSpecs[] = {{"name", Kind::String}, {"pid", Kind::U32}};
    FieldValue values[2];
    TRY(read_object(line, "LogHeader", kSpecs, values));
    return LogHeader{std::move(values[0].text), static_cast<std::uint32_t>(values[1].u)};
}

Result<LogRecord> read_log_record(std::string_view line) {
    static constexpr FieldSpec kSpecs[] = {
        {"time", Kind::I64}, {"level", Kind::U64}, {"args", Kind::String}};
    FieldValue values[3];
    TRY(read_object(line, "LogRecord", kSpecs, values));
    return LogRecord{values[0].i, values[1].u, std::move(values[2].text)};
}

}  // namespace velmora::log
