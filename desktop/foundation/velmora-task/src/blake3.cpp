#include "velmora/task/blake3.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::task {
namespace {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;

constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::array<std::size_t, 16> kPermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                      1, 11, 12, 5,  9, 14, 15, 8};

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) {
    Words16 s = {cv[0],
                 cv[1],
                 cv[2],
                 cv[3],
                 cv[4],
                 cv[5],
                 cv[6],
                 cv[7],
                 kIv[0],
                 kIv[1],
                 kIv[2],
                 kIv[3],
                 static_cast<std::uint32_t>(counter),
                 static_cast<std::uint32_t>(counter >> 32),
                 block_len,
                 flags};
    Words16 m = block;
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        if (round < 6) {
            Words16 next;
            for (std::size_t i = 0; i < 16; ++i) next[i] = m[kPermutation[i]];
            m = next;
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

Words8 first8(const Words16& w) {
    Words8 out;
    std::copy_n(w.begin(), 8, out.begin());
    return out;
}

Words16 load_block(const std::uint8_t* data, std::size_t len) {
    std::uint8_t bytes[kBlockLen] = {};
    std::memcpy(bytes, data, len);
    Words16 w;
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
               (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
    }
    return w;
}

// The last compression of a node, kept unevaluated: whether it carries the root flag is known
// only once the caller sees where the node sits in the tree.
struct Output {
    Words8 cv;
    Words16 block;
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;

    Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
};

Output chunk_output(const std::uint8_t* data, std::size_t len, std::uint64_t chunk_counter) {
    const std::size_t blocks = len == 0 ? 1 : (len + kBlockLen - 1) / kBlockLen;
    Words8 cv = kIv;
    for (std::size_t i = 0;; ++i) {
        const std::size_t offset = i * kBlockLen;
        const std::size_t block_len = std::min(kBlockLen, len - offset);
        const std::uint32_t flags = i == 0 ? kChunkStart : 0;
        const Words16 block = load_block(data + offset, block_len);
        if (i + 1 == blocks) {
            return Output{cv, block, chunk_counter, static_cast<std::uint32_t>(block_len),
                          flags | kChunkEnd};
        }
        cv = first8(compress(cv, block, chunk_counter, kBlockLen, flags));
    }
}

Output parent_output(const Words8& left, const Words8& right) {
    Words16 block;
    std::copy(left.begin(), left.end(), block.begin());
    std::copy(right.begin(), right.end(), block.begin() + 8);
    return Output{kIv, block, 0, kBlockLen, kParent};
}

// The left subtree always holds the largest power-of-two number of whole chunks that leaves at
// least one byte for the right subtree.
Output subtree_output(const std::uint8_t* data, std::size_t len, std::uint64_t chunk_counter) {
    if (len <= kChunkLen) return chunk_output(data, len, chunk_counter);
    const std::size_t chunks = (len + kChunkLen - 1) / kChunkLen;
    std::size_t left_chunks = 1;
    while (left_chunks * 2 < chunks) left_chunks *= 2;
    const std::size_t left_len = left_chunks * kChunkLen;
    const Words8 left = subtree_output(data, left_len, chunk_counter).chaining_value();
    const Words8 right =
        subtree_output(data + left_len, len - left_len, chunk_counter + left_chunks)
            .chaining_value();
    return parent_output(left, right);
}

}  // namespace

Blake3Digest blake3(std::span<const std::uint8_t> input) {
    static const std::uint8_t empty = 0;
    const std::uint8_t* data = input.empty() ? &empty : input.data();
    const Output root = subtree_output(data, input.size(), 0);
    const Words16 words =
        compress(root.cv, root.block, root.counter, root.block_len, root.flags | kRoot);
    Blake3Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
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
