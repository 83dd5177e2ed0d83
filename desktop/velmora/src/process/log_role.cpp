#include "process/log_role.hpp"

#include "process/log/log_command.hpp"

namespace velmora::process {

RoleResult run_log_role(const LogRoleOptions& options) {
    // The role's tasks (the show, the watch, one reader per log file) run on threads of their
    // own; the process ends when the show does.
    log_role::run_log_command(
        {options.session, options.list, options.watch, options.override_log_path});
    return 0;
}

}  // namespace velmora::process
