#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::runtime::detail {

// A uniform draw in [0, n) from a fast per-thread generator; only fairness depends on it.
std::size_t random_below(std::size_t n) noexcept;

}  // namespace velmora::runtime::detail
