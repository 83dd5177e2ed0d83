#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/role.hpp"

namespace velmora::process {

// The build information: {"Path": <value>} in the pretty form with a two-space indent and a
// final line feed.
std::string build_info_text(std::string_view path_value);

// Prints the build information for the process's PATH to standard output. An unset PATH, or
// one that is not valid UTF-8, leaves nothing to print and is a fatal start-up failure.
RoleResult run_dump_build_info();

// A JSON string literal: quotes, backslashes and control characters escaped, everything else
// written as it is.
std::string json_string(std::string_view text);

}  // namespace velmora::process
