#include "velmora/model/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "velmora/base/utf8.hpp"

namespace velmora::model {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. An invalid
// sequence yields U+FFFD and advances one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || b0 > 0xF4 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

struct Range {
    char32_t first, last;
};

// Characters that the debug text shows as \u{..}: every code point that is not printable
// (controls, format characters, surrogates, private use, unassigned, line and paragraph
// separators, spaces other than the plain space) and the grapheme extenders, which would
// otherwise fuse with the quote before them. Sorted, disjoint ranges from the Unicode Character
// Database, generated at build time.
constexpr Range kEscaped[] = {
#include "debug_escapes.inc"
};

bool escaped(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return false;
    const Range* end = std::end(kEscaped);
    // The first range that ends at or after cp.
    const Range* r =
        std::lower_bound(std::begin(kEscaped), end, cp,
                         [](const Range& range, char32_t c) { return range.last < c; });
    return r != end && r->first <= cp;
}

// Writes the shortest round-trip digits of a finite, non-zero magnitude given in scientific
// form ("d.ddde±x") in the debug layout.
void format_float(std::string& out, const char* sci, std::size_t len, double magnitude) {
    std::string_view s(sci, len);
    std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    if (magnitude >= 1e16 || magnitude < 1e-4) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(exp));
        return;
    }
    int n = int(digits.size());
    if (exp < 0) {
        out.append("0.");
        out.append(std::size_t(-exp - 1), '0');
        out.append(digits);
    } else if (exp + 1 >= n) {
        out.append(digits);
        out.append(std::size_t(exp + 1 - n), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, exp + 1);
        out.push_back('.');
        out.append(digits, exp + 1);
    }
}

template <typename F>
void write_float(DebugOut& out, F value) {
    std::string& s = out.buffer();
    if (std::isnan(value)) {
        s.append("NaN");
        return;
    }
    if (std::signbit(value)) s.push_back('-');
    F magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        s.append("inf");
        return;
    }
    if (magnitude == 0) {
        s.append("0.0");
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    format_float(s, buf, std::size_t(r.ptr - buf), double(magnitude));
}

template <typename I>
void write_int(DebugOut& out, I v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.raw(std::string_view(buf, std::size_t(r.ptr - buf)));
}

void quoted_list(std::string& out, std::span<const VariantInfo> variants) {
    if (variants.size() == 1) {
        out += "`" + std::string(variants[0].wire) + "`";
    } else if (variants.size() == 2) {
        out += "`" + std::string(variants[0].wire) + "` or `" + std::string(variants[1].wire) + "`";
    } else {
        out += "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) out += ", ";
            out += "`" + std::string(variants[i].wire) + "`";
        }
    }
}

void name_list(std::string& out, std::span<const FieldInfo> fields) {
    out += " (" + std::to_string(fields.size()) + "):";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += i ? ", " : " ";
        out += fields[i].wire;
        if (fields[i].wire != fields[i].name) out += " [" + std::string(fields[i].name) + "]";
    }
    out += "\n";
}

}  // namespace

void write_debug_text(DebugOut& out, std::string_view text) {
    std::string& s = out.buffer();
    s.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = decode_utf8(text, i);
        switch (cp) {
            case '"':
                s.append("\\\"");
                continue;
            case '\\':
                s.append("\\\\");
                continue;
            case '\t':
                s.append("\\t");
                continue;
            case '\r':
                s.append("\\r");
                continue;
            case '\n':
                s.append("\\n");
                continue;
            case 0:
                s.append("\\0");
                continue;
            default:
                break;
        }
        if (escaped(cp)) {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, std::uint32_t(cp), 16);
            s.append("\\u{");
            s.append(buf, r.ptr);
            s.push_back('}');
        } else {
            append_utf8(s, cp);
        }
    }
    s.push_back('"');
}

void write_debug_f64(DebugOut& out, double value) {
    write_float(out, value);
}
void write_debug_f32(DebugOut& out, float value) {
    write_float(out, value);
}
void write_debug(DebugOut& out, std::int32_t v) {
    write_int(out, v);
}
void write_debug(DebugOut& out, std::uint32_t v) {
    write_int(out, v);
}
void write_debug(DebugOut& out, std::int64_t v) {
    write_int(out, v);
}
void write_debug(DebugOut& out, std::uint64_t v) {
    write_int(out, v);
}
void write_debug(DebugOut& out, std::uint8_t v) {
    write_int(out, unsigned(v));
}

std::string lossy_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) append_utf8(out, decode_utf8(bytes, i));
    return out;
}

std::string unknown_variant_message(std::string_view received,
                                    std::span<const VariantInfo> variants) {
    std::string out = "unknown variant `";
    out.append(received);
    out += "`";
    if (variants.empty()) {
        out += ", there are no variants";
        return out;
    }
    out += ", expected ";
    quoted_list(out, variants);
    return out;
}

std::string invalid_index_message(std::uint64_t index, std::size_t count) {
    return "invalid value: integer `" + std::to_string(index) +
           "`, expected variant index 0 <= i < " + std::to_string(count);
}

std::string names_text(const TypeInfo& info) {
    std::string out(info.name);
    switch (info.kind) {
        case TypeKind::Record:
            out += ": record\nfields";
            name_list(out, info.fields);
            return out;
        case TypeKind::Newtype:
            return out + ": newtype\n";
        case TypeKind::Enum:
            out += ": enum";
            break;
        case TypeKind::Union:
            out += ": union";
            break;
    }
    if (info.tag_key.empty()) {
        out += ", externally tagged\n";
    } else {
        out += ", tag `" + std::string(info.tag_key) + "`\n";
    }
    out += "variants (" + std::to_string(info.variants.size()) + "):";
    for (std::size_t i = 0; i < info.variants.size(); ++i) {
        out += i ? ", " : " ";
        out += info.variants[i].wire;
        if (info.variants[i].wire != info.variants[i].name)
            out += " [" + std::string(info.variants[i].name) + "]";
    }
    out += "\n";
    for (const auto& v : info.variants) {
        if (v.shape == VariantShape::Unit) continue;
        out += "fields of " + std::string(v.name);
        if (v.shape == VariantShape::Wrap) out += " (" + std::string(v.wrapped) + ")";
        name_list(out, v.fields);
    }
    return out;
}

const TypeInfo* find_type(std::span<const TypeInfo* const> types, std::string_view name) {
    for (const TypeInfo* t : types)
        if (t->name == name) return t;
    return nullptr;
}

double Arbitrary::f64() {
    switch (pick(6)) {
        case 0:
            return 0.0;
        case 1:
            return double(std::int64_t(pick(2001)) - 1000);
        case 2:
            return double(pick(10000)) / 16.0;
        case 3:
            return std::ldexp(double(bits() >> 11), int(pick(120)) - 100);
        case 4:
            return -std::ldexp(double(bits() >> 11), -int(pick(80)) - 53);
        default: {
            double d;
            std::uint64_t b = bits();
            std::memcpy(&d, &b, sizeof d);
            return std::isfinite(d) ? d : 0.5;
        }
    }
}

float Arbitrary::f32() {
    switch (pick(4)) {
        case 0:
            return 0.0f;
        case 1:
            return float(int(pick(201)) - 100) / 4.0f;
        default: {
            float f;
            auto b = std::uint32_t(bits());
            std::memcpy(&f, &b, sizeof f);
            return std::isfinite(f) ? f : 1.5f;
        }
    }
}

std::string Arbitrary::text() {
    static constexpr std::string_view kPieces[] = {
        "a", "id", "Hello", " ", "\"", "\\", "\n", "\t", "\x01", "é", "漢字", "😀", "/", "e\xCC\x81",
    };
    std::string out;
    std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) out.append(kPieces[pick(std::size(kPieces))]);
    return out;
}

void arbitrary(Arbitrary& a, std::int32_t& v) {
    v = a.pick(4) == 0 ? std::int32_t(a.bits()) : std::int32_t(a.pick(200)) - 100;
}
void arbitrary(Arbitrary& a, std::uint32_t& v) {
    v = a.pick(4) == 0 ? std::uint32_t(a.bits()) : std::uint32_t(a.pick(100));
}
void arbitrary(Arbitrary& a, std::int64_t& v) {
    v = a.pick(4) == 0 ? std::int64_t(a.bits()) : std::int64_t(a.pick(200)) - 100;
}
void arbitrary(Arbitrary& a, std::uint64_t& v) {
    v = a.pick(4) == 0 ? a.bits() : a.pick(100);
}
void arbitrary(Arbitrary& a, std::uint8_t& v) {
    v = std::uint8_t(a.bits());
}

}  // namespace velmora::model
