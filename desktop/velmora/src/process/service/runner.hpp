#pragma once

#include <string>

namespace velmora::process {

// Runs one service process; true when the service ended successfully. Fatal stops end the
// process here with exit code 101.
bool run_service_process(const std::string& service, const std::string& ipc, bool enable_gpu);

}  // namespace velmora::process
