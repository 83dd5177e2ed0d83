#pragma once

// The id hash of the state tree: a seedless 64-bit multiply-rotate hash over the key's bytes
// followed by the end-of-text byte 0xff. The same text hashes alike in every process and run,
// so replicas and tests see the same values.

#include <cstdint>
#include <string_view>

namespace velmora::id_map {

std::uint64_t fx_hash(std::string_view key) noexcept;

}  // namespace velmora::id_map
