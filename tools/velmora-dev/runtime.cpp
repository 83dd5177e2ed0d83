// velmora-dev runtime: the main runtime's pure pieces over a store file.
//
//   runtime time-left SECONDS PROGRESS     the progress text after exactly SECONDS, or "none"
//   runtime select-sources --store FILE    one sorted JSON SelectedRecordingSource per line
//   runtime bindings --store FILE          project id -> {project source id -> device id}
//   runtime zoom-hints --store FILE --project ID [--range JSON]
//                                          the project's screen-zoom hints, one sorted JSON array
//   runtime startup [--project P] [--create] [--template T] [--deep-link URL] [--tool T]
//                   [--preview-first-take --store FILE]
//                                          "command <sorted JSON>" per queued command
//
// Log lines go to standard error; an error prints "error: <text>" there with exit code 1.

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/heuristics/screen_zoom.hpp"
#include "process/main/runtime/heuristics/source_binding.hpp"
#include "process/main/runtime/selectors/source.hpp"
#include "process/main/runtime/startup.hpp"
#include "process/main/runtime/time_left.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::dev {
namespace {

using main_runtime::MainRuntimeOptions;

constexpr const char* kUsage =
    "usage: velmora-dev runtime time-left SECONDS PROGRESS\n"
    "       velmora-dev runtime select-sources --store FILE\n"
    "       velmora-dev runtime bindings --store FILE\n"
    "       velmora-dev runtime zoom-hints --store FILE --project ID [--range JSON]\n"
    "       velmora-dev runtime startup [--project P] [--create] [--template T] [--deep-link URL]\n"
    "                                   [--tool T] [--preview-first-take --store FILE]\n";

template <typename T>
std::string sorted_json(const T& value) {
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, value);
    return out;
}

Result<store::Store> load_store(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Err("Failed to read store file: " + file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return model::read_json<store::Store>(text, model::ReadPath::Text);
}

// "--store FILE" as the only arguments.
std::optional<std::string> store_argument(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "--store") return std::nullopt;
    return args[1];
}

int time_left(const std::vector<std::string>& args) {
    if (args.size() != 2) return print_usage(kUsage);
    double seconds = 0, progress = 0;
    try {
        std::size_t used = 0;
        seconds = std::stod(args[0], &used);
        if (used != args[0].size()) return print_usage(kUsage);
        progress = std::stod(args[1], &used);
        if (used != args[1].size()) return print_usage(kUsage);
    } catch (const std::exception&) {
        return print_usage(kUsage);
    }
    runtime::TestClock clock;
    const auto start = clock.now();
    clock.advance(
        std::chrono::duration_cast<runtime::Duration>(std::chrono::duration<double>(seconds)));
    auto text = main_runtime::format_time_left_text(start, progress, clock);
    return print_line(text.value_or("none"));
}

int select_sources(const std::vector<std::string>& args) {
    auto file = store_argument(args);
    if (!file) return print_usage(kUsage);
    auto store = load_store(*file);
    if (!store.ok()) return print_error(store.error().chain_text());
    auto selected = main_runtime::select_recording_sources(store->root);
    if (auto* error = std::get_if<main_runtime::SourceSelectionError>(&selected)) {
        return print_error(error->to_error().chain_text());
    }
    for (const auto& source : std::get<0>(selected)) print_line(sorted_json(source));
    return 0;
}

int bindings(const std::vector<std::string>& args) {
    auto file = store_argument(args);
    if (!file) return print_usage(kUsage);
    auto store = load_store(*file);
    if (!store.ok()) return print_error(store.error().chain_text());
    // std::map keeps both levels in byte order.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    for (const auto& [project, slots] : main_runtime::compute_source_bindings(store->root)) {
        w.key(project);
        w.begin_object();
        for (const auto& [slot, device] : slots) {
            w.key(slot);
            w.string(device);
        }
        w.end_object();
    }
    w.end_object();
    return print_line(out);
}

int zoom_hints(const std::vector<std::string>& args) {
    std::optional<std::string> file, project_id, range_text;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--store") {
            file = args[i + 1];
        } else if (args[i] == "--project") {
            project_id = args[i + 1];
        } else if (args[i] == "--range") {
            range_text = args[i + 1];
        } else {
            return print_usage(kUsage);
        }
    }
    if (args.size() % 2 != 0 || !file || !project_id) return print_usage(kUsage);
    auto store = load_store(*file);
    if (!store.ok()) return print_error(store.error().chain_text());
    std::optional<store::TimelineRange> range;
    if (range_text) {
        auto parsed = model::read_json<store::TimelineRange>(*range_text, model::ReadPath::Text);
        if (!parsed.ok()) return print_error(parsed.error().chain_text());
        range = std::move(*parsed);
    }
    const store::Project* project = store->root.projects.get(*project_id);
    if (project == nullptr) return print_error("Project not found: " + *project_id);
    runtime::Runtime rt({.worker_threads = 1});
    auto hints = rt.block_on(main_runtime::generate_screen_zoom_hints(*project, std::move(range)));
    if (!hints.ok()) return print_error(hints.error().chain_text());
    return print_line(sorted_json(*hints));
}

int startup(const std::vector<std::string>& args) {
    MainRuntimeOptions options;
    std::optional<std::string> store_file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--create") {
            options.create_if_not_exist = true;
        } else if (a == "--preview-first-take") {
            options.preview_first_take = true;
        } else if (a == "--project" && has_value) {
            options.project_path = args[++i];
        } else if (a == "--template" && has_value) {
            options.template_ = args[++i];
        } else if (a == "--deep-link" && has_value) {
            options.deep_link = args[++i];
        } else if (a == "--tool" && has_value) {
            options.tool = args[++i];
        } else if (a == "--store" && has_value) {
            store_file = args[++i];
        } else {
            return print_usage(kUsage);
        }
    }
    if (options.preview_first_take != store_file.has_value()) return print_usage(kUsage);
    for (const auto& command : main_runtime::startup_commands(options)) {
        print_line("command " + sorted_json(command.command));
    }
    if (!options.preview_first_take) return 0;

    auto store = load_store(*store_file);
    if (!store.ok()) return print_error(store.error().chain_text());
    auto manager = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    // The store file becomes the manager's state: one full-replacement read of it.
    runtime::Runtime rt({.worker_threads = 1});
    rt.block_on([](std::shared_ptr<store::StoreManager> manager,
                   store::Store loaded) -> runtime::Task<void> {
        store::StoreView view = manager->clone_store_view();
        auto guard = co_await view.lock().write();
        *guard = std::move(loaded);
    }(manager, std::move(*store)));
    auto [tx, rx] = runtime::channel<store::GenericCommand>(4);
    // The preview's 3 s wait runs on a test clock that moves 100 ms per try.
    runtime::TestClock clock;
    auto preview = rt.spawn(
        main_runtime::run_first_take_preview(manager->clone_store_view(), std::move(tx), clock));
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            if (clock.pending_timers() > 0) clock.advance(std::chrono::milliseconds(100));
            std::this_thread::yield();
        }
    });
    (void)preview.blocking_join();
    done.store(true);
    ticker.join();
    while (auto command = rx.try_recv()) print_line("command " + sorted_json(*command));
    return 0;
}

int run_runtime(std::vector<std::string> args) {
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Trace);
    if (args.empty()) return print_usage(kUsage);
    const std::string sub = args[0];
    args.erase(args.begin());
    if (sub == "time-left") return time_left(args);
    if (sub == "select-sources") return select_sources(args);
    if (sub == "bindings") return bindings(args);
    if (sub == "zoom-hints") return zoom_hints(args);
    if (sub == "startup") return startup(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("runtime",
                       "time-left, source selection, bindings, zoom hints, start-up commands",
                       run_runtime);

}  // namespace velmora::dev
