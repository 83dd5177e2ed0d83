#include "velmora/task/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

// Large inputs (an export's arguments run to megabytes) are hashed several whole chunks at a
// time, one chunk per vector lane, then the parent nodes above them the same way, a group of
// chunks at a time so that no memory is allocated whatever the input's size. The round code
// is written once over a "lane type": a plain 32-bit word for the portable path, or a GCC/Clang
// vector of 4 or 8 words. The vector code is inlined only into functions compiled for SSE4.1 or
// AVX2 and picked at run time, so the library still runs on any x86-64 and elsewhere.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_BLAKE3_X86 1
#endif

// Vectors are only ever returned from functions that are inlined into one compiled for the
// matching instructions; the warning about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define VELMORA_INLINE inline __attribute__((always_inline))

namespace velmora::task {
namespace {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word feeds each position in each of the seven rounds: the message permutation
// applied round after round, worked out once instead of permuting a copy every round.
constexpr auto kSchedule = [] {
    constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> schedule{};
    for (std::uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r) {
        for (std::size_t i = 0; i < 16; ++i) schedule[r][i] = schedule[r - 1][permutation[i]];
    }
    return schedule;
}();

VELMORA_INLINE std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- Rounds, over any lane type -----------------------------------------------------------

template <int N, class V>
VELMORA_INLINE V rotr(const V& x) {
    return (x >> N) | (x << (32 - N));
}

// Rotations by whole bytes are one byte shuffle on vectors; the shift pair elsewhere.
template <class V>
VELMORA_INLINE V rotr16(const V& x) {
    return rotr<16>(x);
}
template <class V>
VELMORA_INLINE V rotr8(const V& x) {
    return rotr<8>(x);
}

template <class V>
VELMORA_INLINE void g(V& a, V& b, V& c, V& d, const V& mx, const V& my) {
    a = a + b + mx;
    d = rotr16(d ^ a);
    c = c + d;
    b = rotr<12>(b ^ c);
    a = a + b + my;
    d = rotr8(d ^ a);
    c = c + d;
    b = rotr<7>(b ^ c);
}

template <int R, class V>
VELMORA_INLINE void round(V* s, const V* m) {
    constexpr const auto& w = kSchedule[R];
    g(s[0], s[4], s[8], s[12], m[w[0]], m[w[1]]);
    g(s[1], s[5], s[9], s[13], m[w[2]], m[w[3]]);
    g(s[2], s[6], s[10], s[14], m[w[4]], m[w[5]]);
    g(s[3], s[7], s[11], s[15], m[w[6]], m[w[7]]);
    g(s[0], s[5], s[10], s[15], m[w[8]], m[w[9]]);
    g(s[1], s[6], s[11], s[12], m[w[10]], m[w[11]]);
    g(s[2], s[7], s[8], s[13], m[w[12]], m[w[13]]);
    g(s[3], s[4], s[9], s[14], m[w[14]], m[w[15]]);
}

// One compression that keeps only the chaining value: cv becomes the first eight output words.
template <class V>
VELMORA_INLINE void compress(V* cv, const V* m, const V& counter_lo, const V& counter_hi,
                             const V& block_len, const V& flags) {
    V s[16] = {cv[0],      cv[1],      cv[2],        cv[3],        cv[4],        cv[5],
               cv[6],      cv[7],      V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3],
               counter_lo, counter_hi, block_len,    flags};
    round<0>(s, m);
    round<1>(s, m);
    round<2>(s, m);
    round<3>(s, m);
    round<4>(s, m);
    round<5>(s, m);
    round<6>(s, m);
    for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

// ---- Portable path --------------------------------------------------------------------------

void compress_words(std::uint32_t cv[8], const std::uint32_t m[16], std::uint64_t counter,
                    std::uint32_t block_len, std::uint32_t flags) {
    compress<std::uint32_t>(cv, m, static_cast<std::uint32_t>(counter),
                            static_cast<std::uint32_t>(counter >> 32), block_len, flags);
}

// The chaining value of one chunk of 1 to 1024 bytes (or the empty input's single chunk);
// last_flags are added to its final block (the root flag, when the chunk is the whole input).
void chunk_cv(const std::uint8_t* data, std::size_t len, std::uint64_t counter,
              std::uint32_t last_flags, std::uint32_t cv[8]) {
    std::copy_n(kIv, 8, cv);
    std::uint32_t flags = kChunkStart;
    std::uint32_t m[16];
    while (len > kBlockLen) {
        for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(data + 4 * i);
        compress_words(cv, m, counter, kBlockLen, flags);
        data += kBlockLen;
        len -= kBlockLen;
        flags = 0;
    }
    std::uint8_t last[kBlockLen] = {};
    if (len > 0) std::memcpy(last, data, len);
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(last + 4 * i);
    compress_words(cv, m, counter, static_cast<std::uint32_t>(len), flags | kChunkEnd | last_flags);
}

// out may overlap left_right.
void parent_cv(const std::uint32_t* left_right, std::uint32_t flags, std::uint32_t* out) {
    std::uint32_t cv[8];
    std::copy_n(kIv, 8, cv);
    compress_words(cv, left_right, 0, kBlockLen, kParent | flags);
    std::copy_n(cv, 8, out);
}

void chunks_portable(const std::uint8_t* in, std::size_t count, std::uint64_t counter,
                     std::uint32_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        chunk_cv(in + i * kChunkLen, kChunkLen, counter + i, 0, out + 8 * i);
    }
}

// out[i] = parent of in[2i] and in[2i + 1], eight words each; out may be in.
void parents_portable(const std::uint32_t* in, std::size_t count, std::uint32_t* out) {
    for (std::size_t i = 0; i < count; ++i) parent_cv(in + 16 * i, 0, out + 8 * i);
}

// ---- Vector paths ---------------------------------------------------------------------------

#ifdef VELMORA_BLAKE3_X86

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::uint8_t U8x16 __attribute__((vector_size(16)));
typedef std::uint8_t U8x32 __attribute__((vector_size(32)));

template <>
VELMORA_INLINE U32x4 rotr16(const U32x4& x) {
    const U8x16 b = reinterpret_cast<U8x16>(x);
    return reinterpret_cast<U32x4>(
        __builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
template <>
VELMORA_INLINE U32x4 rotr8(const U32x4& x) {
    const U8x16 b = reinterpret_cast<U8x16>(x);
    return reinterpret_cast<U32x4>(
        __builtin_shufflevector(b, b, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
template <>
VELMORA_INLINE U32x8 rotr16(const U32x8& x) {
    const U8x32 b = reinterpret_cast<U8x32>(x);
    return reinterpret_cast<U32x8>(
        __builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 18, 19,
                                16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29));
}
template <>
VELMORA_INLINE U32x8 rotr8(const U32x8& x) {
    const U8x32 b = reinterpret_cast<U8x32>(x);
    return reinterpret_cast<U32x8>(
        __builtin_shufflevector(b, b, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 17, 18,
                                19, 16, 21, 22, 23, 20, 25, 26, 27, 24, 29, 30, 31, 28));
}

template <class V>
VELMORA_INLINE V load_vec(const std::uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The sixteen message words of one block in each of four lanes (lane l's block at
// p + l * stride), word-major: m[j] holds word j of every lane.
VELMORA_INLINE void load_transposed(const std::uint8_t* p, std::size_t stride, U32x4* m) {
    for (int q = 0; q < 4; ++q) {
        const U32x4 r0 = load_vec<U32x4>(p + 16 * q);
        const U32x4 r1 = load_vec<U32x4>(p + stride + 16 * q);
        const U32x4 r2 = load_vec<U32x4>(p + 2 * stride + 16 * q);
        const U32x4 r3 = load_vec<U32x4>(p + 3 * stride + 16 * q);
        const U32x4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
        const U32x4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
        const U32x4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
        const U32x4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
        m[4 * q + 0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        m[4 * q + 1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        m[4 * q + 2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        m[4 * q + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

// The same for eight lanes: two 8x8 transposes, in the interleave steps AVX2 has (within
// 128-bit halves first, then across them).
VELMORA_INLINE void load_transposed(const std::uint8_t* p, std::size_t stride, U32x8* m) {
    for (int half = 0; half < 2; ++half) {
        U32x8 r[8];
        for (int l = 0; l < 8; ++l) r[l] = load_vec<U32x8>(p + l * stride + 32 * half);
        U32x8 t[8];
        for (int l = 0; l < 8; l += 2) {
            t[l] = __builtin_shufflevector(r[l], r[l + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[l + 1] = __builtin_shufflevector(r[l], r[l + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        U32x8 u[8];
        for (int k = 0; k < 8; k += 4) {
            u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        U32x8* col = m + 8 * half;
        for (int j = 0; j < 4; ++j) {
            col[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            col[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// W inputs of `blocks` blocks each, lane l's at in + l * stride, hashed side by side; lane l's
// counter is counter + l * counter_step. Writes lane l's chaining value to out + 8 * l.
template <class V, int W>
VELMORA_INLINE void hash_lanes(const std::uint8_t* in, std::size_t stride, std::size_t blocks,
                               std::uint64_t counter, std::uint64_t counter_step,
                               std::uint32_t flags, std::uint32_t first_flags,
                               std::uint32_t last_flags, std::uint32_t* out) {
    std::uint32_t lo[W], hi[W];
    for (int l = 0; l < W; ++l) {
        const std::uint64_t c = counter + static_cast<std::uint64_t>(l) * counter_step;
        lo[l] = static_cast<std::uint32_t>(c);
        hi[l] = static_cast<std::uint32_t>(c >> 32);
    }
    V counter_lo, counter_hi;
    std::memcpy(&counter_lo, lo, sizeof counter_lo);
    std::memcpy(&counter_hi, hi, sizeof counter_hi);
    V cv[8];
    for (int i = 0; i < 8; ++i) cv[i] = V{} + kIv[i];
    const V block_len = V{} + static_cast<std::uint32_t>(kBlockLen);
    for (std::size_t b = 0; b < blocks; ++b) {
        V m[16];
        load_transposed(in + b * kBlockLen, stride, m);
        std::uint32_t f = flags;
        if (b == 0) f |= first_flags;
        if (b + 1 == blocks) f |= last_flags;
        compress<V>(cv, m, counter_lo, counter_hi, block_len, V{} + f);
    }
    std::uint32_t words[8][W];
    for (int i = 0; i < 8; ++i) std::memcpy(words[i], &cv[i], sizeof cv[i]);
    for (int l = 0; l < W; ++l) {
        for (int i = 0; i < 8; ++i) out[8 * l + i] = words[i][l];
    }
}

// Each level hashes whole batches of its width and leaves the rest to the next narrower one.
// Chaining values are eight words in memory order, which on x86 is the little-endian byte
// order a parent's block is read in.

__attribute__((target("sse4.1"))) void chunks_sse41(const std::uint8_t* in, std::size_t count,
                                                    std::uint64_t counter, std::uint32_t* out) {
    for (; count >= 4; count -= 4, in += 4 * kChunkLen, counter += 4, out += 32) {
        hash_lanes<U32x4, 4>(in, kChunkLen, kBlocksPerChunk, counter, 1, 0, kChunkStart, kChunkEnd,
                             out);
    }
    chunks_portable(in, count, counter, out);
}

__attribute__((target("sse4.1"))) void parents_sse41(const std::uint32_t* in, std::size_t count,
                                                     std::uint32_t* out) {
    for (; count >= 4; count -= 4, in += 64, out += 32) {
        hash_lanes<U32x4, 4>(reinterpret_cast<const std::uint8_t*>(in), kBlockLen, 1, 0, 0, kParent,
                             0, 0, out);
    }
    parents_portable(in, count, out);
}

__attribute__((target("avx2"))) void chunks_avx2(const std::uint8_t* in, std::size_t count,
                                                 std::uint64_t counter, std::uint32_t* out) {
    for (; count >= 8; count -= 8, in += 8 * kChunkLen, counter += 8, out += 64) {
        hash_lanes<U32x8, 8>(in, kChunkLen, kBlocksPerChunk, counter, 1, 0, kChunkStart, kChunkEnd,
                             out);
    }
    chunks_sse41(in, count, counter, out);
}

__attribute__((target("avx2"))) void parents_avx2(const std::uint32_t* in, std::size_t count,
                                                  std::uint32_t* out) {
    for (; count >= 8; count -= 8, in += 128, out += 64) {
        hash_lanes<U32x8, 8>(reinterpret_cast<const std::uint8_t*>(in), kBlockLen, 1, 0, 0, kParent,
                             0, 0, out);
    }
    parents_sse41(in, count, out);
}

#endif  // VELMORA_BLAKE3_X86

// ---- Level selection ------------------------------------------------------------------------

Blake3Level detect_level() {
#ifdef VELMORA_BLAKE3_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Blake3Level::avx2;
    if (__builtin_cpu_supports("sse4.1")) return Blake3Level::sse41;
#endif
    return Blake3Level::portable;
}

std::atomic<Blake3Level> g_forced_level{Blake3Level::avx2};

struct Kernels {
    void (*chunks)(const std::uint8_t* in, std::size_t count, std::uint64_t counter,
                   std::uint32_t* out);
    void (*parents)(const std::uint32_t* in, std::size_t count, std::uint32_t* out);
};

Kernels kernels() {
    const Blake3Level level =
        std::min(blake3_best_level(), g_forced_level.load(std::memory_order_relaxed));
#ifdef VELMORA_BLAKE3_X86
    if (level == Blake3Level::avx2) return {chunks_avx2, parents_avx2};
    if (level == Blake3Level::sse41) return {chunks_sse41, parents_sse41};
#endif
    (void)level;
    return {chunks_portable, parents_portable};
}

constexpr std::size_t kGroupChunks = 128;
constexpr std::size_t kGroupLen = kGroupChunks * kChunkLen;

// The chaining values of the 1 to kGroupChunks chunks of data (the last may be partial), paired
// level by level, pairs from the left and an odd last node carried up unchanged, until one or
// two nodes remain in cvs; returns how many.
std::size_t reduce_group(const Kernels& k, const std::uint8_t* data, std::size_t len,
                         std::uint64_t counter, std::uint32_t* cvs) {
    const std::size_t chunks = (len + kChunkLen - 1) / kChunkLen;
    const std::size_t whole = len / kChunkLen;
    k.chunks(data, whole, counter, cvs);
    if (whole < chunks) {
        chunk_cv(data + whole * kChunkLen, len - whole * kChunkLen, counter + whole, 0,
                 cvs + 8 * whole);
    }
    std::size_t count = chunks;
    while (count > 2) {
        const std::size_t pairs = count / 2;
        k.parents(cvs, pairs, cvs);
        if (count % 2 == 1) std::copy_n(cvs + 8 * (count - 1), 8, cvs + 8 * pairs);
        count = pairs + count % 2;
    }
    return count;
}

}  // namespace

Blake3Level blake3_best_level() {
    static const Blake3Level level = detect_level();
    return level;
}

void set_blake3_level(Blake3Level level) {
    g_forced_level.store(level, std::memory_order_relaxed);
}

Blake3Digest blake3(std::span<const std::uint8_t> input) {
    const std::uint8_t* data = input.data();
    const std::size_t len = input.size();
    std::uint32_t root[8];
    if (len <= kChunkLen) {
        chunk_cv(data, len, 0, kRoot, root);
    } else {
        // Whole groups of kGroupChunks chunks are complete subtrees as long as at least one byte
        // follows them; their chaining values are merged on a stack as they come (the left
        // subtree of every node holds the largest power of two of chunks). The rest, at most one
        // group, is the rightmost subtree, and the stack is folded onto it last.
        const Kernels k = kernels();
        std::uint32_t cvs[8 * kGroupChunks];
        std::uint32_t stack[8 * 64];
        std::size_t depth = 0;
        const std::size_t groups = (len - 1) / kGroupLen;
        for (std::size_t g = 0; g < groups; ++g) {
            reduce_group(k, data + g * kGroupLen, kGroupLen, g * kGroupChunks, cvs);
            parent_cv(cvs, 0, stack + 8 * depth++);
            for (std::size_t done = g + 1; done % 2 == 0; done /= 2) {
                --depth;
                parent_cv(stack + 8 * (depth - 1), 0, stack + 8 * (depth - 1));
            }
        }
        const std::size_t tail = len - groups * kGroupLen;
        const std::size_t remaining =
            reduce_group(k, data + groups * kGroupLen, tail, groups * kGroupChunks, cvs);
        if (depth == 0) {
            parent_cv(cvs, kRoot, root);  // more than one chunk, so two nodes remain
        } else {
            std::uint32_t block[16];
            if (remaining == 2) {
                parent_cv(cvs, 0, block + 8);
            } else {
                std::copy_n(cvs, 8, block + 8);
            }
            while (depth > 0) {
                --depth;
                std::copy_n(stack + 8 * depth, 8, block);
                parent_cv(block, depth == 0 ? kRoot : 0, depth == 0 ? root : block + 8);
            }
        }
    }
    Blake3Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<std::uint8_t>(root[i] >> (8 * b));
        }
    }
    return digest;
}

std::string to_hex(const Blake3Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

std::string blake3_hex(std::string_view input) {
    return to_hex(blake3(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
}

}  // namespace velmora::task
