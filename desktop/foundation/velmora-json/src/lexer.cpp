#include "lexer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "scan.hpp"
#include "velmora/base/utf8.hpp"

namespace velmora::json::detail {

namespace {

bool valid_utf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += len;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void Lexer::position_of(const char* at, std::size_t& line, std::size_t& column) const {
    line = 1;
    const char* line_start = begin;
    for (const char* q = begin; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    column = static_cast<std::size_t>(at - line_start);
}

Error Lexer::error_at(const char* at, std::string message) const {
    Error e(ErrorKind::Syntax, std::move(message));
    std::size_t line, column;
    position_of(at, line, column);
    e.set_position(line, column);
    return e;
}

Error Lexer::data_error(Error e) const {
    if (!e.has_position()) {
        std::size_t line, column;
        position_of(p, line, column);
        e.set_position(line, column);
    }
    return e;
}

bool Lexer::parse_string(std::string_view& out, Error& err) {
    ++p;  // opening quote
    const char* start = p;
    bool escaped = false;
    bool high = false;
    for (;;) {
        const ScanStop stop = scan_string(begin, static_cast<std::size_t>(p - begin),
                                          static_cast<std::size_t>(end - begin));
        p = begin + stop.at;
        high |= stop.high;
        if (p == end) {
            err = error(kEofString);
            return false;
        }
        char c = *p;
        if (c == '"') {
            if (!escaped) {
                out = std::string_view(start, p - start);
            } else {
                scratch.append(start, p - start);
                out = scratch;
            }
            ++p;
            if (high &&
                !valid_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size())) {
                err = error(kInvalidUnicode);
                return false;
            }
            return true;
        }
        if (c != '\\') {
            ++p;
            err = error(kControlChar);
            return false;
        }
        if (!escaped) {
            scratch.clear();
            escaped = true;
        }
        scratch.append(start, p - start);
        ++p;
        if (p == end) {
            err = error(kEofString);
            return false;
        }
        char e = *p++;
        switch (e) {
            case '"':
                scratch += '"';
                break;
            case '\\':
                scratch += '\\';
                break;
            case '/':
                scratch += '/';
                break;
            case 'b':
                scratch += '\b';
                break;
            case 'f':
                scratch += '\f';
                break;
            case 'n':
                scratch += '\n';
                break;
            case 'r':
                scratch += '\r';
                break;
            case 't':
                scratch += '\t';
                break;
            case 'u': {
                auto hex4 = [&](std::uint32_t& v) {
                    if (end - p < 4) {
                        p = end;
                        err = error(kEofString);
                        return false;
                    }
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex_value(p[k]);
                        if (h < 0) {
                            p += 4;
                            err = error(kInvalidEscape);
                            return false;
                        }
                        v = (v << 4) | static_cast<std::uint32_t>(h);
                    }
                    p += 4;
                    return true;
                };
                std::uint32_t n;
                if (!hex4(n)) return false;
                if (n >= 0xdc00 && n <= 0xdfff) {
                    err = error(kLoneLeadingSurrogate);
                    return false;
                }
                if (n >= 0xd800 && n <= 0xdbff) {
                    for (char want : {'\\', 'u'}) {
                        if (p == end) {
                            err = error(kEofString);
                            return false;
                        }
                        if (*p++ != want) {
                            err = error(kUnexpectedEndOfHexEscape);
                            return false;
                        }
                    }
                    std::uint32_t n2;
                    if (!hex4(n2)) return false;
                    if (n2 < 0xdc00 || n2 > 0xdfff) {
                        err = error(kLoneLeadingSurrogate);
                        return false;
                    }
                    n = (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000;
                }
                append_utf8(scratch, n);
                break;
            }
            default:
                err = error(kInvalidEscape);
                return false;
        }
        start = p;
    }
}

bool Lexer::parse_number(Number& out, Error& err) {
    const char* start = p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (p == end) {
        err = error(kInvalidNumber);
        return false;
    }
    std::uint64_t mant = 0;
    bool overflow = false;
    if (*p == '0') {
        ++p;
        if (p < end && *p >= '0' && *p <= '9') {
            err = peek_error(kInvalidNumber);
            return false;
        }
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && *p >= '0' && *p <= '9') {
            unsigned d = static_cast<unsigned>(*p - '0');
            if (mant > (UINT64_MAX - d) / 10) overflow = true;
            mant = mant * 10 + d;
            ++p;
        }
    } else {
        ++p;
        err = error(kInvalidNumber);
        return false;
    }
    bool is_float = false;
    if (p < end && *p == '.') {
        is_float = true;
        ++p;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') ++p;
        if (p == digits) {
            err = p < end ? peek_error(kInvalidNumber) : peek_error(kEofValue);
            return false;
        }
    }
    int exp_sign = 1;
    if (p < end && (*p == 'e' || *p == 'E')) {
        is_float = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            if (*p == '-') exp_sign = -1;
            ++p;
        }
        if (p == end) {
            err = error(kInvalidNumber);
            return false;
        }
        if (*p < '0' || *p > '9') {
            ++p;
            err = error(kInvalidNumber);
            return false;
        }
        while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (!is_float && !overflow) {
        if (!negative) {
            out.type = Value::Type::UInt;
            out.u = mant;
            return true;
        }
        if (mant != 0 && mant <= (std::uint64_t{1} << 63)) {
            out.type = Value::Type::Int;
            out.i = static_cast<std::int64_t>(0 - mant);
            return true;
        }
        // "-0" and integers below the signed range are floats.
    }
    double v = 0;
    auto res = std::from_chars(start, p, v);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero. Tell them apart by the magnitude the
        // digits and exponent give.
        const char* q = start + negative;
        long mag = 0;
        while (q < p && *q >= '0' && *q <= '9') ++mag, ++q;
        if (q < p && *q == '.') {
            ++q;
            if (mag == 1 && start[negative] == '0') {
                mag = 0;
                while (q < p && *q == '0') --mag, ++q;
            }
            while (q < p && *q >= '0' && *q <= '9') ++q;
        }
        long e = 0;
        if (q < p && (*q == 'e' || *q == 'E')) {
            ++q;
            if (*q == '+' || *q == '-') ++q;
            while (q < p && *q >= '0' && *q <= '9' && e < 100000) e = e * 10 + (*q++ - '0');
        }
        if (mag + exp_sign * e > 0) {
            err = error(kNumberOutOfRange);
            return false;
        }
        v = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p) {
        err = error(kInvalidNumber);
        return false;
    }
    out.type = Value::Type::Float;
    out.f = v;
    return true;
}

bool Lexer::parse_ident(const char* word, Error& err) {
    ++p;  // first byte already matched
    for (const char* w = word + 1; *w; ++w) {
        if (p == end) {
            err = error(kEofValue);
            return false;
        }
        if (*p++ != *w) {
            err = error(kExpectedIdent);
            return false;
        }
    }
    return true;
}

bool Lexer::skip_value(Error& err) {
    // Brackets still open, innermost last.
    std::string open;
    for (;;) {
        // One value.
        int c = skip_ws();
        switch (c) {
            case -1:
                err = peek_error(kEofValue);
                return false;
            case 'n':
                if (!parse_ident("null", err)) return false;
                break;
            case 't':
                if (!parse_ident("true", err)) return false;
                break;
            case 'f':
                if (!parse_ident("false", err)) return false;
                break;
            case '"': {
                std::string_view s;
                if (!parse_string(s, err)) return false;
                break;
            }
            case '[':
            case '{':
                if (depth + static_cast<int>(open.size()) + 1 >= kMaxDepth) {
                    err = peek_error(kRecursionLimit);
                    return false;
                }
                ++p;
                if (skip_ws() == (c == '[' ? ']' : '}')) {
                    ++p;
                    break;
                }
                open += static_cast<char>(c);
                if (c == '[') continue;
                goto key;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n;
                    if (!parse_number(n, err)) return false;
                    break;
                }
                err = peek_error(kExpectedValue);
                return false;
        }
        // After a value: close brackets or move to the next element / member.
        for (;;) {
            if (open.empty()) return true;
            int d = skip_ws();
            char want = open.back() == '[' ? ']' : '}';
            if (d == want) {
                ++p;
                open.pop_back();
                continue;
            }
            if (d == ',') {
                ++p;
                int e = skip_ws();
                if (e == want) {
                    err = peek_error(kTrailingComma);
                    return false;
                }
                if (open.back() == '[') break;
                goto key;
            }
            if (d == -1) {
                err = peek_error(open.back() == '[' ? kEofList : kEofObject);
                return false;
            }
            err = peek_error(open.back() == '[' ? kExpectedListCommaOrEnd
                                                : kExpectedObjectCommaOrEnd);
            return false;
        }
        continue;
    key : {
        int k = skip_ws();
        if (k != '"') {
            err = k == -1 ? peek_error(kEofValue) : peek_error(kKeyMustBeString);
            return false;
        }
        std::string_view s;
        if (!parse_string(s, err)) return false;
        int colon = skip_ws();
        if (colon != ':') {
            err = colon == -1 ? peek_error(kEofObject) : peek_error(kExpectedColon);
            return false;
        }
        ++p;
    }
    }
}

void sort_members(Value::Object& members) {
    if (members.size() < 2) return;
    bool sorted = true;
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (!(members[i - 1].key < members[i].key)) {
            sorted = false;
            break;
        }
    }
    if (sorted) return;
    if (members.size() <= 32) {
        // Records are small: an insertion sort is stable and needs no buffer.
        for (std::size_t i = 1; i < members.size(); ++i) {
            if (!(members[i].key < members[i - 1].key)) continue;
            Member m = std::move(members[i]);
            std::size_t j = i;
            for (; j > 0 && m.key < members[j - 1].key; --j) members[j] = std::move(members[j - 1]);
            members[j] = std::move(m);
        }
    } else {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
    }
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (out != i) members[out] = std::move(members[i]);
        ++out;
    }
    members.resize(out);
}

namespace {

// Elements and members of the containers being parsed wait on these stacks; a container is
// allocated once, at its exact size, when it closes.
struct Stacks {
    std::vector<Value> values;
    std::vector<Member> members;
};

bool parse_into(Lexer& lx, Value& out, bool tree, Error& err, Stacks& st) {
    int c = lx.skip_ws();
    switch (c) {
        case -1:
            err = lx.peek_error(kEofValue);
            return false;
        case 'n':
            if (!lx.parse_ident("null", err)) return false;
            out = Value();
            return true;
        case 't':
            if (!lx.parse_ident("true", err)) return false;
            out = Value(true);
            return true;
        case 'f':
            if (!lx.parse_ident("false", err)) return false;
            out = Value(false);
            return true;
        case '"': {
            std::string_view s;
            if (!lx.parse_string(s, err)) return false;
            out = Value(std::string(s));
            return true;
        }
        case '[': {
            if (++lx.depth >= kMaxDepth) {
                err = lx.peek_error(kRecursionLimit);
                return false;
            }
            ++lx.p;
            const std::size_t base = st.values.size();
            if (lx.skip_ws() == ']') {
                ++lx.p;
            } else {
                for (;;) {
                    Value item;
                    if (!parse_into(lx, item, tree, err, st)) return false;
                    st.values.push_back(std::move(item));
                    int d = lx.skip_ws();
                    if (d == ']') {
                        ++lx.p;
                        break;
                    }
                    if (d == ',') {
                        ++lx.p;
                        if (lx.skip_ws() == ']') {
                            err = lx.peek_error(kTrailingComma);
                            return false;
                        }
                        continue;
                    }
                    err = lx.peek_error(d == -1 ? kEofList : kExpectedListCommaOrEnd);
                    return false;
                }
            }
            --lx.depth;
            Value::Array items(std::make_move_iterator(st.values.begin() + base),
                               std::make_move_iterator(st.values.end()));
            st.values.resize(base);
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (++lx.depth >= kMaxDepth) {
                err = lx.peek_error(kRecursionLimit);
                return false;
            }
            ++lx.p;
            const std::size_t base = st.members.size();
            int d = lx.skip_ws();
            if (d == '}') {
                ++lx.p;
            } else {
                for (;;) {
                    if (d != '"') {
                        err = lx.peek_error(d == -1 ? kEofValue : kKeyMustBeString);
                        return false;
                    }
                    std::string_view k;
                    if (!lx.parse_string(k, err)) return false;
                    Member m;
                    m.key.assign(k.data(), k.size());
                    int colon = lx.skip_ws();
                    if (colon != ':') {
                        err = lx.peek_error(colon == -1 ? kEofObject : kExpectedColon);
                        return false;
                    }
                    ++lx.p;
                    if (!parse_into(lx, m.value, tree, err, st)) return false;
                    st.members.push_back(std::move(m));
                    d = lx.skip_ws();
                    if (d == '}') {
                        ++lx.p;
                        break;
                    }
                    if (d == ',') {
                        ++lx.p;
                        d = lx.skip_ws();
                        if (d == '}') {
                            err = lx.peek_error(kTrailingComma);
                            return false;
                        }
                        continue;
                    }
                    err = lx.peek_error(d == -1 ? kEofObject : kExpectedObjectCommaOrEnd);
                    return false;
                }
            }
            --lx.depth;
            Value::Object members(std::make_move_iterator(st.members.begin() + base),
                                  std::make_move_iterator(st.members.end()));
            st.members.resize(base);
            if (tree) sort_members(members);
            out = Value(std::move(members));
            return true;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                if (!lx.parse_number(n, err)) return false;
                if (n.type == Value::Type::UInt) {
                    out = Value::from_u64(n.u);
                } else if (n.type == Value::Type::Int) {
                    out = Value::from_i64(n.i);
                } else {
                    out = Value(n.f);
                }
                return true;
            }
            err = lx.peek_error(kExpectedValue);
            return false;
    }
}

}  // namespace

bool parse_value(Lexer& lx, Value& out, bool tree, Error& err) {
    Stacks st;
    return parse_into(lx, out, tree, err, st);
}

}  // namespace velmora::json::detail
