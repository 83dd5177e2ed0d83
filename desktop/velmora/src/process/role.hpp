#pragma once

#include "velmora/base/result.hpp"

namespace velmora::process {

// What a role entry hands back to the program entry: the exit code it chose (0 when the role
// ended normally; any other code ends the process at once), or a fatal start-up failure,
// which the entry reports before it ends the process with exit code 101.
using RoleResult = Result<int>;

// Roles whose subsystem is not built yet say so on standard error and end with this code.
inline constexpr int kRoleNotAvailableExitCode = 1;
RoleResult role_not_available(const char* role);

}  // namespace velmora::process
