#pragma once

#include <filesystem>
#include <string>

#include "velmora/base/result.hpp"

namespace velmora::logging {

// Starts logging for this process: the master logger in the main role (a new log session, its
// directory, VELMORA_LOG_SESSION_ID exported for the children, the collector thread), a slave
// logger elsewhere. Then installs the panic hook, so that fatal start-up failures and uncaught
// exceptions on any thread become one error record under the target "panic".
//
// Call it before the process starts any thread of its own: the session variable is set with
// setenv, which is not safe beside other threads.
Status init_logging(const std::string& process_name, const std::filesystem::path& log_directory,
                    bool master, bool breadcrumbs);

}  // namespace velmora::logging
