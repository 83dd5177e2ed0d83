#pragma once

#include <string_view>

#include "velmora/shared_pool/log.hpp"

namespace velmora::shared_pool::detail {

inline constexpr std::string_view kMemoryTarget = "velmora_shared_pool::shared_memory";
inline constexpr std::string_view kProducerTarget = "velmora_shared_pool::producer";
inline constexpr std::string_view kConsumerTarget = "velmora_shared_pool::consumer";

bool log_enabled(LogLevel level);
void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace velmora::shared_pool::detail
