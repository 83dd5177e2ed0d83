#include "process/main_role.hpp"

#include "ipc/single_instance.hpp"

namespace velmora::process {

RoleResult run_main_process(const MainOptions& options) {
    auto instance =
        VELMORA_TRY(app_ipc::claim_single_instance(options.project_path, options.deep_link));
    if (instance.exit_code) return *instance.exit_code;
    return role_not_available("main");
}

}  // namespace velmora::process
