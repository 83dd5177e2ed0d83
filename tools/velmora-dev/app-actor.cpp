// velmora-dev app-actor: the application actors one at a time, over the command sink (the
// command actor's stand-in) or on their own. Results on standard output, the actors' log
// records on standard error.
//
//   settings [COMMAND_JSON…]        the settings actor on $XDG_DATA_HOME/velmora/settings.db;
//                                   "command <sorted JSON>" per command the sink takes
//   permissions [--seconds N]       the permission actor over real task-worker processes;
//                                   "command <sorted JSON>" per app.permissions.update
//   modules MODULE… [--catalog FILE]  "path <module> <path>" or "error <module> <text>"
//   project-path NAME               the new bundle's path under $HOME
//   launch reveal|folder|url ARG    "ok"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_sink.hpp"
#include "output.hpp"
#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "process/main/runtime/actors/module/module_actor.hpp"
#include "process/main/runtime/actors/path/path.hpp"
#include "process/main/runtime/actors/permission/permission_actor.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"
#include "service/handle.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::dev {
namespace {

namespace fs = std::filesystem;
using project_actor::testing::CommandSink;

constexpr const char* kUsage =
    "usage: velmora-dev app-actor settings [COMMAND_JSON...]\n"
    "       velmora-dev app-actor permissions [--seconds N]\n"
    "       velmora-dev app-actor modules MODULE... [--catalog FILE]\n"
    "       velmora-dev app-actor project-path NAME\n"
    "       velmora-dev app-actor launch reveal|folder|url ARG\n";

std::string sorted_json(const store::GenericCommand& command) {
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, command);
    return out;
}

// Passes records to standard error and counts the settings actor's finished saves.
class CountingSink final : public log::Sink {
public:
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& r) override {
        inner_.log(r);
        std::string_view m = r.message;
        if (m.starts_with("Settings updated and saved") ||
            m.starts_with("Failed to save settings") || m.starts_with("Settings not loaded")) {
            std::lock_guard lock(mutex_);
            ++saves_;
            changed_.notify_all();
        }
    }
    void flush() override { inner_.flush(); }
    void wait_saves(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return saves_ >= n; });
    }

private:
    StderrSink inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t saves_ = 0;
};

int run_settings(const std::vector<std::string>& args) {
    std::vector<store::GenericCommand> commands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto command = json::from_text<store::GenericCommand>(args[i]);
        if (!command.ok()) return print_error(command.error().message());
        commands.push_back(std::move(*command));
    }
    auto counting = std::make_unique<CountingSink>();
    CountingSink* saves = counting.get();
    (void)log::install_sink(std::move(counting));
    log::set_max_level(log::LevelFilter::Debug);
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    CommandSink sink(rt.executor());
    sink.on_command(
        [](const store::GenericCommand& c) { print_line("command " + sorted_json(c)); });
    std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>{}, &sink.manager());
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto task = [](std::shared_ptr<store::StoreManager> m, runtime::Sender<store::GenericCommand> c,
                   std::shared_ptr<std::atomic<bool>> failed) -> runtime::Task<void> {
        auto path = paths::settings_database_path();
        if (!path.ok()) {
            *failed = true;
            print_error(path.error().chain_text());
            co_return;
        }
        auto running = settings_actor::run_settings_actor_at(*path, std::move(m), std::move(c));
        Status ran = co_await std::move(running);
        if (!ran.ok()) {
            *failed = true;
            print_error(ran.error().message());
        }
    };
    auto joined = rt.spawn(task(manager, sink.sender(), failed));
    // The loaded settings first; then each command, and the save it leads to.
    while (sink.commands().empty() && !*failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*failed) return 1;
    sink.wait_applied(1);
    std::size_t applied = 1, saved = 0;
    for (auto& command : commands) {
        if (sink.sender().try_send(std::move(command)) != runtime::TrySend::Sent)
            return print_error("the command sink is full");
        sink.wait_applied(++applied);
        // Only settings changes lead to saves; their end is seen in the log.
        if (sink.tags().back().rfind("settings.", 0) == 0) saves->wait_saves(++saved);
    }
    return 0;
}

int run_permissions(const std::vector<std::string>& args) {
    double seconds = 12;
    if (args.size() == 3 && args[1] == "--seconds") {
        seconds = std::atof(args[2].c_str());
    } else if (args.size() != 1) {
        return print_usage(kUsage);
    }
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    service::set_service_executable(self.parent_path() / "velmora");
    std::string dir = (fs::temp_directory_path(ec) / "velmora-permissions-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return print_error("cannot make a temporary directory");
    int code = 0;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
        CommandSink sink(rt.executor());
        sink.on_command([](const store::GenericCommand& c) {
            if (c.kind.is_app_permissions_update()) print_line("command " + sorted_json(c));
        });
        auto starting = [](std::string socket, runtime::Sender<store::GenericCommand> commands)
            -> runtime::Task<Result<task_actor::TaskActorHandle>> {
            auto opening = ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(socket));
            auto manager = co_await std::move(opening);
            if (!manager.ok()) co_return std::move(manager).error();
            co_return task_actor::create_task_actor({*manager, nullptr, std::move(commands)},
                                                    tasks::executor_table());
        };
        auto tasks = rt.block_on(starting(dir + "/main.sock", sink.sender()));
        if (!tasks.ok()) {
            code = print_error(tasks.error().chain_text());
        } else {
            auto sender = main_runtime::start_actor<permission_actor::PermissionActorRequest>(
                rt.executor(), permission_actor::kPermissionRequestCapacity,
                [tasks = *tasks, commands = sink.sender()](auto requests) {
                    return permission_actor::run_permission_actor_over_tasks(tasks, commands,
                                                                             std::move(requests));
                });
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir, ec);
    return code;
}

std::optional<app::WhisperModel> module_named(const std::string& name) {
    for (auto m :
         {app::WhisperModel::WhisperModelGgmlTinyQ5, app::WhisperModel::WhisperModelGgmlSmallQ5})
        if (app::debug_text(m) == name) return m;
    return std::nullopt;
}

int run_modules(const std::vector<std::string>& args) {
    module_actor::ModuleActorOptions options;
    options.base_url = module_actor::modules_base_url_from_environment();
    std::vector<app::WhisperModel> wanted;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--catalog" && i + 1 < args.size()) {
            std::ifstream in(args[++i]);
            std::stringstream text;
            text << in.rdbuf();
            auto parsed = json::parse(text.str());
            if (!parsed.ok() || !parsed->is_object()) return print_error("unreadable catalog");
            for (const auto& member : parsed->as_object()) {
                auto module = module_named(member.key);
                const json::Value* size = member.value.find("size");
                const json::Value* sha = member.value.find("sha256");
                if (!module || !size || !sha)
                    return print_error("unreadable catalog entry " + member.key);
                options.catalog[*module].size = size->as_u64();
                options.catalog[*module].sha256 = sha->as_string();
            }
            continue;
        }
        auto module = module_named(args[i]);
        if (!module) return print_error("unknown module: " + args[i]);
        wanted.push_back(*module);
    }
    if (wanted.empty()) return print_usage(kUsage);
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    auto handle = module_actor::create_module_actor(rt.executor(), std::move(options));
    std::vector<runtime::JoinHandle<Result<fs::path>>> asked;
    for (auto module : wanted) asked.push_back(rt.spawn(handle.get_module_path(module)));
    int code = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        auto answer = asked[i].blocking_join();
        std::string name = app::debug_text(wanted[i]);
        if (answer.ok() && answer->ok()) {
            print_line("path " + name + " " + (*answer)->string());
        } else {
            code = 1;
            print_line("error " + name + " " +
                       (answer.ok() ? answer->error().message() : answer.error().message()));
        }
    }
    return code;
}

int run_launch(const std::vector<std::string>& args) {
    if (args.size() != 3) return print_usage(kUsage);
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1});
    auto desktop = launcher_actor::gio_desktop();
    Status done;
    if (args[1] == "url") {
        done = launcher_actor::open_with_default_handler(*desktop, args[2]);
    } else if (args[1] == "folder") {
        done = rt.block_on(launcher_actor::open_folder(desktop, args[2]));
    } else if (args[1] == "reveal") {
        done = rt.block_on(launcher_actor::reveal_file_in_folder(desktop, args[2]));
    } else {
        return print_usage(kUsage);
    }
    if (!done.ok()) return print_error(done.error().chain_text());
    return print_line("ok");
}

int run_app_actor(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    if (args[0] == "settings") return run_settings(args);
    if (args[0] == "permissions") return run_permissions(args);
    if (args[0] == "modules") return run_modules(args);
    if (args[0] == "launch") return run_launch(args);
    if (args[0] == "project-path" && args.size() == 2) {
        auto path = path_actor::generate_project_path(args[1]);
        if (!path.ok()) return print_error(path.error().chain_text());
        return print_line(path->string());
    }
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("app-actor", "settings, permissions, modules, paths and the launcher",
                       run_app_actor);

}  // namespace velmora::dev
