#include "process/main_role.hpp"

namespace velmora::process {

RoleResult run_main_process(const MainOptions& options) {
    (void)options;
    return role_not_available("main");
}

}  // namespace velmora::process
