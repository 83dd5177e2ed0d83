#include "json_text.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/json/writer.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace velmora::ipc::json {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

Error syntax(std::string_view what) {
    return Error(std::string(what));
}

#if defined(__SSE2__)
// The bytes where a plain run of string text stops: a quote, a backslash or a control character.
// `v ^ 0x02` maps the quote (0x22) to 0x20 and keeps 0x00-0x1F among themselves, while every
// other byte lands above 0x20, so "control or quote" is one unsigned comparison.
inline __m128i string_stops(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
    return _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}

inline unsigned string_stops_mask(const char* at) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(string_stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))));
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_IPC_SCAN_AVX2 1
__attribute__((target("avx2"))) inline __m256i string_stops_avx2(const char* at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i flipped = _mm256_xor_si256(v, _mm256_set1_epi8(0x02));
    const __m256i low =
        _mm256_cmpeq_epi8(_mm256_min_epu8(flipped, _mm256_set1_epi8(0x20)), flipped);
    return _mm256_or_si256(low, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
}

// The first stop in the whole 64-byte blocks from `pos`, or where fewer than 64 bytes are left.
__attribute__((target("avx2"))) std::size_t scan_blocks_avx2(const char* p, std::size_t n,
                                                             std::size_t pos) {
    while (pos + 64 <= n) {
        const __m256i a = string_stops_avx2(p + pos);
        const __m256i b = string_stops_avx2(p + pos + 32);
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
            const std::uint64_t mask =
                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(a))} |
                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32;
            return pos + static_cast<std::size_t>(__builtin_ctzll(mask));
        }
        pos += 64;
    }
    return pos;
}

bool has_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::uint32_t> read_hex4(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) return unexpected_end();
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int h = hex_value(text[pos + i]);
        if (h < 0) return syntax("invalid escape");
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
}

// The character a one-letter escape stands for, or -1 (`\u` and unknown escapes).
int plain_escape(char e) {
    switch (e) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

// Walks a string from its opening quote; appends the decoded text when `out` is given.
Result<std::size_t> walk_string(std::string_view text, std::size_t pos, std::string* out) {
    ++pos;  // opening quote
    for (;;) {
        const std::size_t stop = scan_string_body(text, pos);
        if (out) out->append(text.substr(pos, stop - pos));
        if (stop >= text.size()) return Err("EOF while parsing a string");
        const char c = text[stop];
        if (c == '"') return stop + 1;
        if (c != '\\')
            return syntax("control character (\\u0000-\\u001F) found while parsing a string");
        if (stop + 1 >= text.size()) return Err("EOF while parsing a string");
        const char e = text[stop + 1];
        pos = stop + 2;
        if (const int plain = plain_escape(e); plain >= 0) {
            if (out) *out += static_cast<char>(plain);
            continue;
        }
        switch (e) {
            case 'u': {
                std::uint32_t cp = VELMORA_TRY(read_hex4(text, pos));
                pos += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
                        return syntax("lone leading surrogate in hex escape");
                    }
                    const std::uint32_t low = VELMORA_TRY(read_hex4(text, pos + 2));
                    if (low < 0xDC00 || low > 0xDFFF) return syntax("invalid unicode code point");
                    pos += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return syntax("lone trailing surrogate in hex escape");
                }
                if (out) append_utf8(*out, cp);
                break;
            }
            default:
                return syntax("invalid escape");
        }
    }
}

Result<std::size_t> skip_number(std::string_view text, std::size_t pos) {
    const std::size_t start = pos;
    if (pos < text.size() && text[pos] == '-') ++pos;
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (!digit(pos)) return syntax("invalid number");
    if (text[pos] == '0') {
        ++pos;
    } else {
        while (digit(pos)) ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!digit(pos)) return syntax("invalid number");
        while (digit(pos)) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (!digit(pos)) return syntax("invalid number");
        while (digit(pos)) ++pos;
    }
    (void)start;
    return pos;
}

Result<std::size_t> skip_literal(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.substr(pos, word.size()) != word) return syntax("expected value");
    return pos + word.size();
}

}  // namespace

Error trailing_characters() {
    return Error("trailing characters");
}
Error unexpected_end() {
    return Error("EOF while parsing a value");
}

// Payloads can be megabytes of string (sample data), so the common case is a fast scan: it
// should cost less than the socket copy that brought the bytes.
std::size_t scan_string_body(std::string_view text, std::size_t pos, bool wide) {
    const char* p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    // Most strings are short (keys, names, small values): one look at 16 bytes ends them.
    if (pos + 16 <= n) {
        const unsigned first = string_stops_mask(p + pos);
        if (first) return pos + static_cast<std::size_t>(__builtin_ctz(first));
        pos += 16;
    }
#endif
#if !defined(VELMORA_IPC_SCAN_AVX2)
    (void)wide;
#else
    // Returns at a stop or near the end; what follows finds the stop again at once.
    if (wide && pos + 64 <= n && has_avx2()) pos = scan_blocks_avx2(p, n, pos);
#endif
#if defined(__SSE2__)
    while (pos + 64 <= n) {
        const unsigned a = string_stops_mask(p + pos);
        const unsigned b = string_stops_mask(p + pos + 16);
        const unsigned c = string_stops_mask(p + pos + 32);
        const unsigned d = string_stops_mask(p + pos + 48);
        if ((a | b | c | d) != 0) {
            const std::uint64_t mask = std::uint64_t{a} | std::uint64_t{b} << 16 |
                                       std::uint64_t{c} << 32 | std::uint64_t{d} << 48;
            return pos + static_cast<std::size_t>(__builtin_ctzll(mask));
        }
        pos += 64;
    }
    while (pos + 16 <= n) {
        const unsigned a = string_stops_mask(p + pos);
        if (a) return pos + static_cast<std::size_t>(__builtin_ctz(a));
        pos += 16;
    }
#endif
    for (; pos < n; ++pos) {
        const auto c = static_cast<unsigned char>(p[pos]);
        if (c == '"' || c == '\\' || c < 0x20) return pos;
    }
    return n;
}

std::size_t skip_whitespace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

Result<std::size_t> skip_value(std::string_view text, std::size_t pos) {
    // Iterative, with an explicit record of open containers, so that deep input cannot exhaust
    // the stack; the depth limit is that of every JSON reader of the program.
    char open[kMaxDepth + 1];
    int depth = 0;
    for (;;) {
        if (pos >= text.size()) return unexpected_end();
        const char c = text[pos];
        switch (c) {
            case '{':
            case '[': {
                if (depth == kMaxDepth) return syntax("recursion limit exceeded");
                open[depth++] = c;
                pos = skip_whitespace(text, pos + 1);
                if (pos >= text.size()) return unexpected_end();
                if (text[pos] == (c == '{' ? '}' : ']')) {
                    --depth;
                    ++pos;
                    break;
                }
                if (c == '{') {
                    if (text[pos] != '"') return syntax("key must be a string");
                    pos = VELMORA_TRY(walk_string(text, pos, nullptr));
                    pos = skip_whitespace(text, pos);
                    if (pos >= text.size()) return unexpected_end();
                    if (text[pos] != ':') return syntax("expected `:`");
                    pos = skip_whitespace(text, pos + 1);
                }
                continue;  // the first element's value
            }
            case '"':
                pos = VELMORA_TRY(walk_string(text, pos, nullptr));
                break;
            case 't':
                pos = VELMORA_TRY(skip_literal(text, pos, "true"));
                break;
            case 'f':
                pos = VELMORA_TRY(skip_literal(text, pos, "false"));
                break;
            case 'n':
                pos = VELMORA_TRY(skip_literal(text, pos, "null"));
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    pos = VELMORA_TRY(skip_number(text, pos));
                    break;
                }
                return syntax("expected value");
        }
        // A value ended: close containers or move to the next element.
        for (;;) {
            if (depth == 0) return pos;
            pos = skip_whitespace(text, pos);
            if (pos >= text.size()) return unexpected_end();
            const char close = open[depth - 1] == '{' ? '}' : ']';
            if (text[pos] == close) {
                --depth;
                ++pos;
                continue;
            }
            if (text[pos] != ',') {
                return syntax(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
            }
            pos = skip_whitespace(text, pos + 1);
            if (close == '}') {
                if (pos >= text.size()) return unexpected_end();
                if (text[pos] != '"') return syntax("key must be a string");
                pos = VELMORA_TRY(walk_string(text, pos, nullptr));
                pos = skip_whitespace(text, pos);
                if (pos >= text.size()) return unexpected_end();
                if (text[pos] != ':') return syntax("expected `:`");
                pos = skip_whitespace(text, pos + 1);
            }
            break;
        }
    }
}

Result<std::string> read_string(std::string_view text, std::size_t& pos) {
    std::string out;
    pos = VELMORA_TRY(walk_string(text, pos, &out));
    return out;
}

Result<std::uint32_t> read_u32(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const std::size_t end = VELMORA_TRY(skip_value(text, pos));
    const std::string_view number = text.substr(start, end - start);
    bool digits = !number.empty();
    for (char c : number) digits = digits && c >= '0' && c <= '9';
    if (!digits) return Err("invalid type: " + describe(text, start) + ", expected u32");
    std::uint64_t v = 0;
    for (char c : number) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) {
            return Err("invalid value: integer `" + std::string(number) + "`, expected u32");
        }
    }
    pos = end;
    return static_cast<std::uint32_t>(v);
}

void write_string(std::string& out, std::string_view value) {
    ::velmora::json::append_string(out, value);
}

std::string describe(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return "nothing";
    const char c = text[pos];
    if (c == '{') return "map";
    if (c == '[') return "sequence";
    if (c == 'n') return "null";
    if (c == 't' || c == 'f') return std::string("boolean `") + (c == 't' ? "true" : "false") + "`";
    if (c == '"') {
        std::size_t p = pos;
        auto s = read_string(text, p);
        return s.ok() ? "string \"" + *s + "\"" : "string";
    }
    auto end = skip_value(text, pos);
    const std::string number(text.substr(pos, end.ok() ? *end - pos : 1));
    const bool fractional = number.find_first_of(".eE") != std::string::npos;
    return (fractional ? "floating point `" : "integer `") + number + "`";
}

}  // namespace velmora::ipc::json
