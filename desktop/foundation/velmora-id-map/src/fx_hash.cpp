#include "velmora/id_map/fx_hash.hpp"

#include <cstring>

namespace velmora::id_map {
namespace {

constexpr std::uint64_t kMultiplier = 0x517cc1b727220a95ULL;

inline std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    return (((h << 5) | (h >> 59)) ^ word) * kMultiplier;
}

// Little-endian loads whatever the host order is.
template <typename U>
inline std::uint64_t load_le(const unsigned char* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint64_t fx_hash(std::string_view key) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    std::size_t left = key.size();
    std::uint64_t h = 0;
    while (left >= 8) {
        h = mix(h, load_le<std::uint64_t>(p));
        p += 8;
        left -= 8;
    }
    if (left >= 4) {
        h = mix(h, load_le<std::uint32_t>(p));
        p += 4;
        left -= 4;
    }
    if (left >= 2) {
        h = mix(h, load_le<std::uint16_t>(p));
        p += 2;
        left -= 2;
    }
    if (left >= 1) h = mix(h, *p);
    return mix(h, 0xff);
}

}  // namespace velmora::id_map
