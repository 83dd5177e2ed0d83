#include "scan.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELMORA_JSON_SCAN_AVX2 1
#endif

namespace velmora::json::detail {

namespace {

#if defined(__SSE2__)
// The bytes where a plain run of string text stops: a quote, a backslash or a control character.
// `v ^ 0x02` maps the quote (0x22) to 0x20 and keeps 0x00-0x1F among themselves, while every
// other byte lands above 0x20, so "control or quote" is one unsigned comparison.
inline __m128i string_stops(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
    return _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}

// Stops of 16 bytes as a bit mask; their high bits are added to `high`.
inline unsigned stops16(const char* at, unsigned& high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    return static_cast<unsigned>(_mm_movemask_epi8(string_stops(v)));
}
#endif

#if defined(VELMORA_JSON_SCAN_AVX2)
__attribute__((target("avx2"))) inline __m256i string_stops_avx2(__m256i v) {
    const __m256i flipped = _mm256_xor_si256(v, _mm256_set1_epi8(0x02));
    const __m256i low =
        _mm256_cmpeq_epi8(_mm256_min_epu8(flipped, _mm256_set1_epi8(0x20)), flipped);
    return _mm256_or_si256(low, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
}

// The whole 64-byte blocks from `pos`: returns at the block holding the first stop, or where
// fewer than 64 bytes are left; the narrower loops find the stop itself.
__attribute__((target("avx2"))) std::size_t scan_blocks_avx2(const char* p, std::size_t n,
                                                             std::size_t pos, bool& high) {
    __m256i seen = _mm256_setzero_si256();
    while (pos + 64 <= n) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(string_stops_avx2(a), string_stops_avx2(b))))
            break;
        seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
        pos += 64;
    }
    high = high || _mm256_movemask_epi8(seen) != 0;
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

}  // namespace

ScanStop scan_string(const char* p, std::size_t pos, std::size_t n, bool wide) noexcept {
    bool high = false;
#if defined(__SSE2__)
    unsigned high_bits = 0;
    // Most strings are short (keys, names, small values): one look at 16 bytes ends them.
    if (pos + 16 <= n) {
        const unsigned first = stops16(p + pos, high_bits);
        if (first) return {pos + static_cast<std::size_t>(__builtin_ctz(first)), high_bits != 0};
        pos += 16;
    }
#endif
#if !defined(VELMORA_JSON_SCAN_AVX2)
    (void)wide;
#else
    if (wide && pos + 64 <= n && has_avx2()) pos = scan_blocks_avx2(p, n, pos, high);
#endif
#if defined(__SSE2__)
    while (pos + 64 <= n) {
        const unsigned a = stops16(p + pos, high_bits);
        const unsigned b = stops16(p + pos + 16, high_bits);
        const unsigned c = stops16(p + pos + 32, high_bits);
        const unsigned d = stops16(p + pos + 48, high_bits);
        if ((a | b | c | d) != 0) {
            const std::uint64_t mask = std::uint64_t{a} | std::uint64_t{b} << 16 |
                                       std::uint64_t{c} << 32 | std::uint64_t{d} << 48;
            return {pos + static_cast<std::size_t>(__builtin_ctzll(mask)), high || high_bits != 0};
        }
        pos += 64;
    }
    while (pos + 16 <= n) {
        const unsigned a = stops16(p + pos, high_bits);
        if (a) return {pos + static_cast<std::size_t>(__builtin_ctz(a)), high || high_bits != 0};
        pos += 16;
    }
    high = high || high_bits != 0;
#endif
    for (; pos < n; ++pos) {
        const auto c = static_cast<unsigned char>(p[pos]);
        if (c == '"' || c == '\\' || c < 0x20) return {pos, high};
        high = high || c >= 0x80;
    }
    return {n, high};
}

}  // namespace velmora::json::detail
