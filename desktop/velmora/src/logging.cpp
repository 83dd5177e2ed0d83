#include "logging.hpp"

#include <csignal>

#include "process/fatal.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/logger.hpp"
#include "velmora/log/panic.hpp"

namespace velmora::logging {

namespace {

void report_fatal_as_panic(const Error& failure) {
    // Crash reporting (when set up) takes the fatal event first, then logging handles it.
    error_reporting::capture_panic(failure.chain_text());
    log::log_panic(failure.chain_text());
}

}  // namespace

Status init_logging(const std::string& process_name, const std::filesystem::path& log_directory,
                    bool master, bool breadcrumbs) {
    // A reader that went away (a closed pipe) must not end the process from inside a log write:
    // a failed terminal write is dropped instead.
    std::signal(SIGPIPE, SIG_IGN);

    const auto scope = execution_scope::current_execution_scope();
    log::LoggerConfig config;
    config.level = scope == execution_scope::ExecutionScope::Dev ? log::LevelFilter::Debug
                                                                 : log::LevelFilter::Info;
    config.name = process_name;
    config.target_filters = log::default_target_filters();
    config.directory = log_directory;
    config.kept_sessions = 5;
    config.breadcrumbs = breadcrumbs;

    if (master) {
        VELMORA_TRY_CTX(log::init_master_logger(config), "Failed to initialize master logger");
    } else {
        VELMORA_TRY_CTX(log::init_slave_logger(config), "Failed to initialize slave logger");
    }
    log::install_panic_hook();
    process::set_fatal_reporter(&report_fatal_as_panic);
    return ok();
}

}  // namespace velmora::logging
