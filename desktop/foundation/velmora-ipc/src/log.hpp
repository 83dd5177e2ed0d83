#pragma once

// Log lines of the IPC layer, each under the target of its unit.

#include <string_view>

namespace velmora::ipc::log {

inline constexpr std::string_view kManager = "velmora::ipc::manager";
inline constexpr std::string_view kClient = "velmora::ipc::client";
inline constexpr std::string_view kMain = "velmora::process::main";

void error(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void debug(std::string_view target, std::string_view message);
void trace(std::string_view target, std::string_view message);

}  // namespace velmora::ipc::log
