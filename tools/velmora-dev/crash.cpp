// velmora-dev crash: crash reporting in this process (the `prod` and `quorvex` scopes, the DSN
// of VELMORA_CRASH_REPORT_DSN; nothing is set up in `dev`).
//   crash report [--service NAME] [--context MESSAGE] [--log TEXT]... ERROR [CAUSE...]
//       sets crash reporting up as service NAME (default "main"), logs each TEXT at info (a
//       breadcrumb), reports ERROR with its causes (through the context message when given)
//       and drops the guard, which waits at most 2 s for the report to leave.
//   crash send-pending
//       sends the crash files of earlier runs and prints how many were queued.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "output.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/logger.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev crash report [--service NAME] [--context MESSAGE] [--log TEXT]... ERROR "
    "[CAUSE...]\n"
    "       velmora-dev crash send-pending\n";

// Every record on standard error, and those at info and above as breadcrumbs.
class ToolSink final : public log::Sink {
public:
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& r) override {
        stderr_.log(r);
        if (breadcrumbs_.enabled({r.level, r.target})) breadcrumbs_.log(r);
    }
    void flush() override { stderr_.flush(); }

private:
    StderrSink stderr_;
    log::BreadcrumbOutput breadcrumbs_;
};

std::optional<error_reporting::CrashReportingGuard> start(const std::string& service) {
    (void)log::install_sink(std::make_unique<ToolSink>());
    log::set_max_level(log::LevelFilter::Trace);
    const bool enabled =
        execution_scope::current_execution_scope() != execution_scope::ExecutionScope::Dev;
    error_reporting::CrashReportingOptions options;
    options.send_pending_crashes = false;
    return error_reporting::init_crash_reporting({"0.14.1", service, enabled}, options);
}

int run_crash(std::vector<std::string> args) {
    if (args.size() == 1 && args[0] == "send-pending") {
        auto guard = start("main");
        const std::size_t queued =
            error_reporting::send_pending_crash_files(std::chrono::seconds(30), true);
        return print_line(std::to_string(queued));
    }
    if (args.empty() || args[0] != "report") return print_usage(kUsage);
    std::string service = "main";
    std::optional<std::string> context;
    std::vector<std::string> logs, chain;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--service" && has_value) {
            service = args[++i];
        } else if (args[i] == "--context" && has_value) {
            context = args[++i];
        } else if (args[i] == "--log" && has_value) {
            logs.push_back(args[++i]);
        } else if (args[i].starts_with("--")) {
            return print_usage(kUsage);
        } else {
            chain.push_back(args[i]);
        }
    }
    if (chain.empty()) return print_usage(kUsage);
    Error error(chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) error = Error(*it, error);
    auto guard = start(service);
    for (const auto& text : logs) log::info("velmora_dev::crash", "{}", text);
    if (context) {
        error_reporting::report_error_with_message(error, *context);
    } else {
        error_reporting::report_error_chain(error);
    }
    guard.reset();
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("crash", "crash reports and pending crash files", run_crash);

}  // namespace velmora::dev
