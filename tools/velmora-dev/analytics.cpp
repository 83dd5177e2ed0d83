// velmora-dev analytics: the analytics client in this process.
//   analytics timestamp SECONDS NANOS   prints an item's timestamp text
//   analytics send NAME [KEY=VALUE]... [--repeat N] [--wait-ms N]
//       sets analytics up here (1 s interval; `prod` scope and VELMORA_ANALYTICS_HOST/_KEY to
//       send), sends the event N times and waits (default 1500 ms) for the sender's ticks.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "output.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/analytics/analytics.hpp"
#include "velmora/analytics/batch_sender.hpp"
#include "velmora/execution_scope/execution_scope.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev analytics timestamp SECONDS NANOS\n"
    "       velmora-dev analytics send NAME [KEY=VALUE]... [--repeat N] [--wait-ms N]\n";

int run_analytics(std::vector<std::string> args) {
    try {
        if (args.size() == 3 && args[0] == "timestamp")
            return print_line(analytics::format_timestamp(
                std::stoll(args[1]), static_cast<std::uint32_t>(std::stoul(args[2]))));
        if (args.size() < 2 || args[0] != "send") return print_usage(kUsage);
        analytics::AnalyticsEvent event{analytics::Text(args[1]), {}};
        long long repeat = 1, wait_ms = 1500;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--repeat" && i + 1 < args.size()) {
                repeat = std::stoll(args[++i]);
            } else if (args[i] == "--wait-ms" && i + 1 < args.size()) {
                wait_ms = std::stoll(args[++i]);
            } else if (auto eq = args[i].find('='); eq != std::string::npos) {
                event.properties.emplace_back(analytics::Text(args[i].substr(0, eq)),
                                              analytics::Text(args[i].substr(eq + 1)));
            } else {
                return print_usage(kUsage);
            }
        }
        (void)log::install_sink(std::make_unique<StderrSink>());
        log::set_max_level(log::LevelFilter::Trace);
        analytics::AnalyticsConfig config;
        config.send_interval = std::chrono::seconds(1);
        config.app_version = "0.14.1";
        config.non_production =
            execution_scope::current_execution_scope() != execution_scope::ExecutionScope::Prod;
        std::tie(config.host, config.api_key) = analytics::configured_endpoint();
        Status ready = analytics::init_analytics(std::move(config));
        if (!ready.ok()) return print_error(ready.error().message());
        for (long long i = 0; i < repeat; ++i) analytics::send_analytics_event(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return 0;
    } catch (const std::exception&) {
        return print_usage(kUsage);
    }
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("analytics", "analytics timestamps and events", run_analytics);

}  // namespace velmora::dev
