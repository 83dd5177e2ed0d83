#pragma once

#include <string>

namespace velmora::process {

// Runs one service process; true when the service ended successfully. Service processes are
// not available yet, so this reports that and fails.
bool run_service_process(const std::string& service, const std::string& ipc, bool enable_gpu);

}  // namespace velmora::process
