#pragma once

#include <optional>
#include <string>

#include "process/role.hpp"

namespace velmora::process {

struct LogRoleOptions {
    std::optional<std::string> session;
    std::optional<std::string> override_log_path;
    bool list = false;
    bool watch = false;
};

// The `log` subcommand: lists log sessions or shows one (process/log/).
RoleResult run_log_role(const LogRoleOptions& options);

}  // namespace velmora::process
