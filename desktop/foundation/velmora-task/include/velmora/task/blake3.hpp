#pragma once

// BLAKE3, unkeyed, with the default 32-byte output. Request and content hashes are built from
// it; the system has no C library for it, so it is ours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::task {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3(std::span<const std::uint8_t> input);

// The digest of the text's bytes as 64 lowercase hexadecimal characters.
std::string blake3_hex(std::string_view input);

std::string to_hex(const Blake3Digest& digest);

// The instructions large inputs are hashed with: the widest the processor offers.
enum class Blake3Level { portable, sse41, avx2 };
Blake3Level blake3_best_level();

// For tests: hash with at most `level` from now on, so that every path the processor offers can
// be checked against the same digests. Levels above blake3_best_level() are never used.
void set_blake3_level(Blake3Level level);

}  // namespace velmora::task
