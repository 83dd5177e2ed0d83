#include "process/role.hpp"

#include <cstdio>

namespace velmora::process {

RoleResult role_not_available(const char* role) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora: the %s role is not available yet\n", role);
    return kRoleNotAvailableExitCode;
}

}  // namespace velmora::process
