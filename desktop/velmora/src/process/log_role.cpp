#include "process/log_role.hpp"

namespace velmora::process {

RoleResult run_log_role(const LogRoleOptions& options) {
    (void)options;
    return role_not_available("log");
}

}  // namespace velmora::process
