#pragma once

#include <string_view>

#include "velmora/log/log.hpp"

namespace velmora::shared_pool {

using Level = velmora::log::Level;

namespace detail {

inline constexpr std::string_view kMemoryTarget = "velmora_shared_pool::shared_memory";
inline constexpr std::string_view kProducerTarget = "velmora_shared_pool::producer";
inline constexpr std::string_view kConsumerTarget = "velmora_shared_pool::consumer";

inline bool log_enabled(Level level) {
    return velmora::log::level_enabled(level);
}

inline void log(Level level, std::string_view target, std::string_view message) {
    velmora::log::write(level, target, message);
}

}  // namespace detail
}  // namespace velmora::shared_pool
