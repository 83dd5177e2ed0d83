// `velmora-dev export`: one export run the way the program runs it, through the export actor,
// the task actor and a task-worker process (the `velmora` beside this tool).
//   export video|timeline|recordings|render-timeline --store FILE --project ID
//          [--multiplier M] [--fps N] [--merge] [--cancel-after-ms N] OUT
// The notification is kept by a stand-in (one notification, id "1", created at 0.0). Printed
// on standard output: "analytics <event>" per product event, "command <JSON>" per store command
// the actors send, "notification <JSON>" (keys sorted) after each change. Exits 0 when the
// export succeeded. Library log lines go to standard error.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"
#include "service/handle.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/model/root.hpp"

namespace {

using velmora::dev::print_error;
namespace fs = std::filesystem;
namespace runtime = velmora::runtime;
namespace store = velmora::store;
namespace export_actor = velmora::export_actor;
namespace notification_actor = velmora::notification_actor;

constexpr const char* kUsage =
    "usage: velmora-dev export video|timeline|recordings|render-timeline --store FILE "
    "--project ID\n"
    "          [--multiplier M] [--fps N] [--merge] [--cancel-after-ms N] OUT\n";

std::mutex print_mutex;
void print(const std::string& label, const std::string& text) {
    std::lock_guard lock(print_mutex);
    std::printf("%s %s\n", label.c_str(), text.c_str());
    std::fflush(stdout);
}

template <typename T>
std::string sorted_json(const T& value) {
    std::string out;
    velmora::json::Writer w(out);
    store::write_sorted(w, value);
    return out;
}

// One field of a change: set, cleared (to `cleared`) or kept.
template <typename T>
void apply(const notification_actor::Change<T>& change, std::optional<T>& field,
           const std::optional<T>& cleared) {
    using Op = typename notification_actor::Change<T>::Op;
    if (change.op == Op::Set) field = change.value;
    if (change.op == Op::Clear) field = cleared;
}

// The stand-in of the notification actor: one notification, printed after every change; the
// export's end (kind Success or Failure) is reported on `ended`.
class StandInNotifications final : public export_actor::ExportNotifications {
public:
    StandInNotifications(runtime::Sender<bool> ended,
                         runtime::Receiver<store::GenericCommand> commands)
        : ended_(std::move(ended)), commands_(std::move(commands)) {}

    // Prints the store commands sent so far, so that they come out in the order of the
    // changes they went with.
    void print_commands() {
        std::lock_guard lock(commands_mutex_);
        while (auto command = commands_.try_recv()) print("command", sorted_json(*command));
    }

    runtime::Task<velmora::Result<std::string>> create_notification(
        notification_actor::NewNotification n) override {
        store::Notification made;
        made.id = "1";
        made.created_at = 0.0;
        made.title = n.title;
        made.description = n.description;
        made.kind = n.kind;
        made.progress = n.progress;
        made.foreground = n.foreground;
        made.closeable = n.closeable;
        made.closed = false;
        made.actions = n.actions;
        for (const auto& action : made.actions) {
            if (action.command && (*action.command)->kind.is_request_project_export_video_cancel())
                task_id_ = (*action.command)->kind.as_request_project_export_video_cancel().task_id;
            if (action.command &&
                (*action.command)->kind.is_request_project_export_timeline_cancel())
                task_id_ =
                    (*action.command)->kind.as_request_project_export_timeline_cancel().task_id;
            if (action.command &&
                (*action.command)->kind.is_request_project_export_recordings_cancel())
                task_id_ =
                    (*action.command)->kind.as_request_project_export_recordings_cancel().task_id;
        }
        {
            std::lock_guard lock(mutex_);
            notification_ = made;
        }
        print_commands();
        print("notification", sorted_json(made));
        co_return std::string("1");
    }

    runtime::Task<velmora::Status> update_notification(
        std::string, notification_actor::NotificationChange change) override {
        store::Notification now;
        {
            std::lock_guard lock(mutex_);
            auto& n = notification_;
            if (change.title) n.title = *change.title;
            apply(change.description, n.description, {});
            if (change.kind) n.kind = *change.kind;
            apply(change.progress, n.progress, {});
            apply(change.foreground, n.foreground, std::optional<bool>(false));
            apply(change.closeable, n.closeable, std::optional<bool>(false));
            if (change.closed) n.closed = *change.closed;
            if (change.actions) n.actions = *change.actions;
            now = n;
        }
        print_commands();
        print("notification", sorted_json(now));
        if (change.kind == store::NotificationKind::Success ||
            change.kind == store::NotificationKind::Failure) {
            (void)ended_.try_send(change.kind == store::NotificationKind::Success);
        }
        co_return velmora::Status{};
    }

    std::optional<std::int32_t> task_id() const { return task_id_; }

private:
    runtime::Sender<bool> ended_;
    std::mutex commands_mutex_;
    runtime::Receiver<store::GenericCommand> commands_;
    std::mutex mutex_;
    store::Notification notification_;
    std::optional<std::int32_t> task_id_;
};

struct Options {
    std::string kind;
    std::string store_file;
    std::string project_id;
    double multiplier = 1.0;
    std::uint32_t fps = 30;
    bool merge = false;
    std::optional<long> cancel_after_ms;
    std::string output;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    Options o;
    o.kind = args[0];
    if (o.kind != "video" && o.kind != "timeline" && o.kind != "recordings" &&
        o.kind != "render-timeline")
        return std::nullopt;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--merge") {
            o.merge = true;
        } else if (a == "--store" && has_value) {
            o.store_file = args[++i];
        } else if (a == "--project" && has_value) {
            o.project_id = args[++i];
        } else if (a == "--multiplier" && has_value) {
            char* end = nullptr;
            o.multiplier = std::strtod(args[++i].c_str(), &end);
            if (*end != '\0') return std::nullopt;
        } else if (a == "--fps" && has_value) {
            char* end = nullptr;
            const long fps = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || fps < 0) return std::nullopt;
            o.fps = static_cast<std::uint32_t>(fps);
        } else if (a == "--cancel-after-ms" && has_value) {
            char* end = nullptr;
            o.cancel_after_ms = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || *o.cancel_after_ms < 0) return std::nullopt;
        } else if (a.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            break;
        }
    }
    if (i + 1 != args.size() || o.store_file.empty() || o.project_id.empty()) return std::nullopt;
    o.output = args[i];
    return o;
}

std::string event_prefix(const std::string& kind) {
    if (kind == "render-timeline") return "";
    return "project.export_" + kind;
}

runtime::Task<int> run_export(Options options, store::Project project,
                              store::VideoEncoderKind encoder, std::string socket) {
    auto commands = runtime::channel<store::GenericCommand>(256);
    auto starting =
        velmora::ipc::start_ipc_manager_on(velmora::ipc::IpcPortName::file_path(socket));
    auto ipc = co_await std::move(starting);
    if (!ipc.ok()) co_return print_error(ipc.error().chain_text());
    auto tasks = velmora::task_actor::create_task_actor({*ipc, nullptr, commands.sender},
                                                        velmora::tasks::executor_table());
    if (!tasks.ok()) co_return print_error(tasks.error().chain_text());

    auto ended = runtime::channel<bool>(4);
    auto notifications =
        std::make_shared<StandInNotifications>(ended.sender, std::move(commands.receiver));
    auto analytics = [](const std::string& event) { print("analytics", event); };
    export_actor::ExportActorHandle exports = export_actor::create_export_actor(
        runtime::Executor::current(), {*tasks, notifications, analytics, &runtime::steady_clock()});

    // What the command actor does around the start: the ".started" event.
    const std::string prefix = event_prefix(options.kind);
    if (!prefix.empty()) analytics(prefix + ".started");
    const fs::path out(options.output);
    velmora::Status started;
    if (options.kind == "video") {
        auto s = exports.start_video_export(
            {std::move(project), out, encoder, options.multiplier, options.fps, {}});
        started = co_await std::move(s);
    } else if (options.kind == "timeline") {
        auto s = exports.start_timeline_export({std::move(project), out, {}});
        started = co_await std::move(s);
    } else if (options.kind == "recordings") {
        store::ExportRecordingsOptions o;
        o.merge_audio_and_video = options.merge;
        auto s = exports.start_recordings_export({std::move(project), out, o, encoder, {}});
        started = co_await std::move(s);
    } else {
        auto s = exports.start_dev_render_timeline_export({std::move(project), out, {}});
        started = co_await std::move(s);
    }
    if (!started.ok()) co_return print_error(started.error().message());

    if (options.cancel_after_ms) {
        auto outcome = co_await runtime::select(
            ended.receiver.on_recv(),
            runtime::on_deadline(runtime::steady_clock().now() +
                                 std::chrono::milliseconds(*options.cancel_after_ms)));
        if (outcome.index() == 0) co_return std::get<0>(outcome).value_or(false) ? 0 : 1;
        if (auto id = notifications->task_id()) {
            auto cancelling = exports.cancel_task(static_cast<velmora::task::TaskRequestId>(*id));
            velmora::Status cancelled = co_await std::move(cancelling);
            if (!cancelled.ok()) {
                velmora::log::error("velmora_dev::export", "{}", cancelled.error().message());
            } else if (!prefix.empty()) {
                analytics(prefix + ".canceled");
            }
        }
    }
    auto result = co_await ended.receiver.recv();
    co_return result.value_or(false) ? 0 : 1;
}

int run_export_command(std::vector<std::string> args) {
    auto options = parse(args);
    if (!options) return velmora::dev::print_usage(kUsage);
    std::ifstream in(options->store_file, std::ios::binary);
    if (!in) return print_error("Failed to read store file: " + options->store_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = velmora::model::read_json<store::Store>(text, velmora::model::ReadPath::Text);
    if (!read.ok()) return print_error(read.error().chain_text());
    const store::Project* project = store::find_project(read->root, options->project_id);
    if (project == nullptr) return print_error("Project not found: " + options->project_id);

    (void)velmora::log::install_sink(std::make_unique<velmora::dev::StderrSink>());
    velmora::log::set_max_level(velmora::log::LevelFilter::Info);
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    velmora::service::set_service_executable(self.parent_path() / "velmora");
    std::string dir = (fs::temp_directory_path(ec) / "velmora-export-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return print_error("cannot make a temporary directory");
    int code = 1;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
        code = rt.block_on(run_export(
            *options, *project, read->root.settings.preferred_video_encoder, dir + "/main.sock"));
    }
    fs::remove_all(dir, ec);
    return code;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("export", "one video, timeline, recordings or render-timeline export",
                       run_export_command);
