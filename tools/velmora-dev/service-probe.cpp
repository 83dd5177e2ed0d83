// velmora-dev service-probe --service NAME [--args JSON] [--send JSON]... [--wait-ms N]
//
// Starts one service process through a service handle, as the main process would, on a socket
// of its own: sends the arguments and the given main messages, prints every service message,
// then drops the handle and prints how the service ended.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/handle.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::dev {
namespace {

// Messages of any service, as plain JSON values.
struct RawJson {
    json::Value value;
};
bool read(json::Reader& r, RawJson& out) {
    return json::read(r, out.value);
}
void write_sorted(json::Writer& w, const RawJson& v) {
    w.value(v.value);
}

struct RawDefinition {
    static inline std::string_view name;
    static constexpr bool enable_gpu = false;
    using Args = RawJson;
    using MainMessage = RawJson;
    using ServiceMessage = RawJson;
};

struct Options {
    std::string service;
    std::string args = "{}";
    std::vector<std::string> sends;
    int wait_ms = 1000;
};

int usage() {
    std::fputs(
        "usage: velmora-dev service-probe --service NAME [--args JSON] [--send JSON]... "
        "[--wait-ms N]\n",
        stderr);
    return 2;
}

Result<RawJson> raw(const std::string& text) {
    auto value = json::parse(text);
    if (!value.ok()) return std::move(value).error();
    return RawJson{std::move(*value)};
}

runtime::Task<int> probe(Options options, ipc::IpcPortName socket) {
    using Handle = service::ServiceHandle<RawDefinition>;
    auto manager = co_await ipc::start_ipc_manager_on(socket);
    if (!manager.ok()) {
        std::fprintf(stderr, "probe: %s\n", manager.error().full_text().c_str());
        co_return 1;
    }
    auto args = raw(options.args);
    if (!args.ok()) {
        std::fprintf(stderr, "probe: --args: %s\n", args.error().message().c_str());
        co_return 2;
    }
    auto spawned =
        co_await Handle::spawn_with_gpu(*manager, std::move(*args), options.service == "playback");
    if (!spawned.ok()) {
        std::fprintf(stderr, "probe: %s\n", spawned.error().full_text().c_str());
        co_return 1;
    }
    auto handle = std::make_unique<Handle>(std::move(*spawned));
    auto messages = co_await handle->take_receiver();
    auto state = handle->watch_state();
    for (const auto& text : options.sends) {
        auto message = raw(text);
        if (!message.ok()) {
            std::fprintf(stderr, "probe: --send: %s\n", message.error().message().c_str());
            continue;
        }
        Status sent = co_await handle->send(std::move(*message));
        if (!sent.ok()) std::fprintf(stderr, "probe: %s\n", sent.error().message().c_str());
    }
    auto print = [](const RawJson& message) {
        std::printf("probe: message %s\n", service::to_json_text(message).c_str());
        std::fflush(stdout);
    };
    const auto deadline =
        runtime::steady_clock().now() + std::chrono::milliseconds(options.wait_ms);
    bool open = messages.ok();
    while (open) {
        auto next = co_await runtime::select(messages->on_recv(), runtime::on_deadline(deadline));
        if (next.index() == 1) break;
        auto message = std::get<0>(std::move(next));
        if (!message) {
            open = false;
            break;
        }
        print(*message);
    }
    handle.reset();
    // The receiver ends only once the end is recorded; what came meanwhile is printed too.
    while (open) {
        auto message = co_await messages->recv();
        if (!message) break;
        print(*message);
    }
    service::ServiceState last = state.borrow_and_update();
    while (!last.is_exited()) {
        Status changed = co_await state.changed();
        if (!changed.ok()) break;
        last = state.borrow_and_update();
    }
    std::printf("probe: exited success=%s termination_requested=%s\n",
                last.success ? "true" : "false", last.termination_requested ? "true" : "false");
    std::fflush(stdout);
    co_return 0;
}

int run_service_probe(std::vector<std::string> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage();
        const std::string& value = args[++i];
        if (a == "--service") {
            options.service = value;
        } else if (a == "--args") {
            options.args = value;
        } else if (a == "--send") {
            options.sends.push_back(value);
        } else if (a == "--wait-ms") {
            options.wait_ms = std::atoi(value.c_str());
        } else {
            return usage();
        }
    }
    if (options.service.empty()) return usage();
    static std::string service_name;
    service_name = options.service;
    RawDefinition::name = service_name;

    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);

    // The service program is the `velmora` beside this tool.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    service::set_service_executable(self.parent_path() / "velmora");

    std::string dir = (std::filesystem::temp_directory_path(ec) / "velmora-probe-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("probe: mkdtemp");
        return 1;
    }
    const std::string root = dir;
    int code;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
        code = rt.block_on(
            probe(std::move(options), ipc::IpcPortName::file_path(root + "/main.sock")));
    }
    std::filesystem::remove_all(root, ec);
    return code;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("service-probe",
                       "start a service through a service handle and show its messages",
                       run_service_probe);

}  // namespace velmora::dev
