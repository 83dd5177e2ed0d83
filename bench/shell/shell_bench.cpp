// Page round trips through the window shell on a private X server.
//
// shell/bridge_roundtrip: 1000 sequential round trips of the whole bridge: the page's
// `ipc.send`, the message parse on the loop thread, the IPC broadcast, a subscriber thread that
// answers with `send_window_event`, and the page's `ipc.forward` that sends the next one.
// shell/baseline_eval_noop: 1000 sequential raw posts to a bare message handler, each answered
// by evaluating one call in the page (with the literal 0) that posts the next.
//
// The event loop owns the main thread; the benchmarks run on a thread of their own and only
// start a run and wait for the page to report its end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "support/shell_harness.hpp"

namespace {

using namespace velmora;

constexpr int kRoundTrips = 1000;

constexpr const char* kPage = R"HTML(<html><body><script>
const v = window.velmora;
const bench = window.webkit.messageHandlers.bench;
const probe = window.webkit.messageHandlers.probe;
const command = { kind: { kind: "request.undo" }, scope: null, transaction: null,
                  interaction: null, source_window: null };
let left = 0;
v.ipc.addMessageListener((m) => {
  if (m.go === "ipc") { left = m.n; v.ipc.send(command); return; }
  if (m.go === "raw") { left = m.n; bench.postMessage("0"); return; }
  if (--left > 0) v.ipc.send(command); else probe.postMessage("done");
});
window.__benchAnswer = (x) => { if (--left > 0) bench.postMessage("0"); else probe.postMessage("done"); };
probe.postMessage("ready");
</script></body></html>)HTML";

struct Shared : bench::PageSignals {
    std::optional<window::WindowManagerHandle> handle;
    window::WindowId window = 0;
};
Shared shared;

void run_round_trips(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        int done;
        {
            std::lock_guard lock(shared.mutex);
            done = shared.done;
        }
        shared.handle->send_window_request(window::request::SendIpcMessage{
            shared.window, *json::parse(std::string(R"({"go":")") + mode + R"(","n":)" +
                                        std::to_string(kRoundTrips) + "}")});
        shared.wait_for(shared.done, done + 1);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void shell_bridge_roundtrip(benchmark::State& state) {
    run_round_trips(state, "ipc");
}
void shell_baseline_eval_noop(benchmark::State& state) {
    run_round_trips(state, "raw");
}

BENCHMARK(shell_bridge_roundtrip)
    ->Name("shell/bridge_roundtrip")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(shell_baseline_eval_noop)
    ->Name("shell/baseline_eval_noop")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    window::ShellConfig config;
    config.version = "0.14.1";
    config.extra_handlers.push_back({"probe", [](window::WindowId, const std::string& text) {
                                         return shared.count(text == "ready" ? shared.ready
                                                                             : shared.done);
                                     }});
    config.extra_handlers.push_back(
        {"bench", [](window::WindowId, const std::string&) -> std::optional<std::string> {
             return std::string("__benchAnswer(0)");
         }});
    auto started = [](window::WindowManagerParts& parts) {
        shared.handle.emplace(parts.handle);
        // The window actor's part: every command is answered with one push to its window.
        std::thread([rx = parts.handle.subscribe_ipc_events()]() mutable {
            const auto answer = window::MainEventPayload::make_history_update({"p", 1, 0});
            for (;;) {
                auto next = rx.blocking_recv();
                if (auto* e = std::get_if<window::IPCWebEvent>(&next))
                    (void)shared.handle->send_window_event(e->window, answer);
                else if (std::holds_alternative<runtime::Closed>(next))
                    return;
            }
        }).detach();
    };
    bench::run_shell_benchmarks(
        "shell", std::move(config), started, [](window::WindowManagerHandle handle) {
            window::WindowOptions options;
            options.content = {window::WebviewContent::Kind::Html, kPage};
            Result<window::WindowId> id = handle.create_window(std::move(options));
            if (!id.ok()) {
                std::fprintf(stderr, "shell benchmark: %s\n", id.error().chain_text().c_str());
                return;
            }
            shared.window = *id;
            shared.wait_for(shared.ready, 1);
            benchmark::RunSpecifiedBenchmarks();
        });
}
