#include "process/service_role.hpp"

#include "process/role.hpp"

namespace velmora::process {

bool run_service_process(const std::string& service, const std::string& ipc, bool enable_gpu) {
    (void)service;
    (void)ipc;
    (void)enable_gpu;
    (void)role_not_available("service");
    return false;
}

}  // namespace velmora::process
