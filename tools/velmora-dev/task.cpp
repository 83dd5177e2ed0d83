// `velmora-dev task`: the request hash and the payload readers of background tasks, and one
// request run the way the program runs it.
//   task hash KIND ARGS                  the request hash of KIND with the arguments ARGS (their
//                                        plain form, or tagged with "type")
//   task read args|result|update JSON    the payload's debug text, or the reader's error
//   task run [--cache DIR] [--linger-ms N] KIND ARGS
//                                        runs the request through the task actor, the manager,
//                                        the scoped worker executor and a task-worker process
//                                        (the `velmora` beside this tool); prints "update <JSON>"
//                                        per update, then "result <JSON>" or "error <text>".
//                                        --cache: the result cache's folder (none: no cache);
//                                        --linger-ms: how long to stay after the answer, with the
//                                        idle worker left to the executor's sweep.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "service/handle.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/value.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/model.hpp"
#include "velmora/task/payload.hpp"
#include "velmora/task/request.hpp"
#include "velmora/task/result_cache.hpp"

namespace {

using velmora::dev::print_error;
using velmora::dev::print_line;

namespace task = velmora::task;
namespace json = velmora::json;
namespace runtime = velmora::runtime;
namespace task_actor = velmora::task_actor;

constexpr const char* kUsage =
    "usage: velmora-dev task hash KIND ARGS\n"
    "       velmora-dev task read args|result|update JSON\n"
    "       velmora-dev task run [--cache DIR] [--linger-ms N] KIND ARGS\n";

int usage() {
    return velmora::dev::print_usage(kUsage);
}

// export_video -> ExportVideoTaskArgs: the argument type of a kind.
std::string args_type_of(const std::string& kind) {
    std::string out;
    bool upper = true;
    for (char c : kind) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out + "TaskArgs";
}

// The arguments of KIND from their plain or tagged form.
velmora::Result<task::TaskArgsPtr> read_args(const std::string& kind, const std::string& given) {
    auto value = json::parse(given);
    if (!value.ok()) return std::move(value).error();
    // Plain arguments get the tag of the kind's argument type.
    std::string text = given;
    if (!value->is_object() || value->find(task::kPayloadTagKey) == nullptr) {
        json::Value tagged = json::Value::object();
        tagged.insert(std::string(task::kPayloadTagKey), json::Value(args_type_of(kind)));
        if (value->is_object()) {
            for (auto& member : value->as_object()) tagged.insert(member.key, member.value);
        } else if (value->is_string()) {
            tagged.insert(value->as_string(), json::Value());
        } else if (!value->is_null()) {
            tagged.insert("value", *value);
        }
        text = tagged.to_text();
    }
    return task::args_from_text(text);
}

int hash(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    const std::string& kind = args[1];
    auto read = read_args(kind, args[2]);
    if (!read.ok()) return print_error(read.error().message());
    auto hashed = task::compute_request_hash(kind, **read);
    if (!hashed.ok()) return print_error(hashed.error().message());
    return print_line(*hashed);
}

int read_payload(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    const std::string& family = args[1];
    if (family == "args") {
        auto read = task::args_from_text(args[2]);
        if (!read.ok()) return print_error(read.error().message());
        return print_line((*read)->debug_text());
    }
    if (family == "result") {
        auto read = task::result_from_text(args[2]);
        if (!read.ok()) return print_error(read.error().message());
        return print_line((*read)->debug_text());
    }
    if (family == "update") {
        auto read = task::update_from_text(args[2]);
        if (!read.ok()) return print_error(read.error().message());
        return print_line((*read)->debug_text());
    }
    return usage();
}

struct RunOptions {
    std::optional<std::filesystem::path> cache;
    int linger_ms = 0;
};

// Where `run` prints its lines. Worker processes inherit the tool's standard output and print
// their own log lines there, so `run` moves those to standard error and keeps a copy of the
// original output for its answers.
FILE* answers = stdout;

void answer(std::string_view label, std::string_view text) {
    std::fprintf(answers, "%.*s %.*s\n", static_cast<int>(label.size()), label.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(answers);
}

int print_payload(std::string_view label, const task::TaskPayload& payload) {
    auto text = task::tagged_payload_text(payload);
    if (!text.ok()) return print_error(text.error().message());
    answer(label, *text);
    return 0;
}

runtime::Task<velmora::Result<task_actor::TaskActorHandle>> start_actor(
    std::string socket, std::shared_ptr<task::TaskResultCache> cache,
    runtime::Sender<velmora::store::GenericCommand> commands) {
    auto starting =
        velmora::ipc::start_ipc_manager_on(velmora::ipc::IpcPortName::file_path(socket));
    auto manager = co_await std::move(starting);
    if (!manager.ok()) co_return std::move(manager).error();
    co_return task_actor::create_task_actor({*manager, std::move(cache), std::move(commands)},
                                            velmora::tasks::executor_table());
}

// One request of the argument type A, from the making of the request to its answer.
template <typename A>
int run_typed(const RunOptions& options, const task::TaskArgs& erased, const std::string& dir) {
    const A* args = erased.as<A>();
    if (args == nullptr) {
        return print_error("the arguments are not of type " + std::string(erased.type_tag()));
    }
    std::shared_ptr<task::TaskResultCache> cache;
    if (options.cache) {
        // The cache actor makes the folder in the program; here the tool stands in for it.
        std::error_code ec;
        std::filesystem::create_directories(*options.cache / "tasks", ec);
        if (ec)
            return print_error("cannot make " + (*options.cache / "tasks").string() + ": " +
                               ec.message());
        cache = std::make_shared<task::FileTaskResultCache>(options.cache);
    }

    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    // The store is not here: its commands (the running task shown and removed) are kept unread.
    auto commands = runtime::channel<velmora::store::GenericCommand>(64);
    auto actor = rt.block_on(start_actor(dir + "/main.sock", cache, commands.sender));
    if (!actor.ok()) return print_error(actor.error().chain_text());

    auto request = rt.block_on(actor->create_task_request(A(*args), task::TaskPriority::High));
    if (!request.ok()) {
        answer("error", request.error().message());
        return 1;
    }
    auto updates = rt.block_on(actor->subscribe_task_updates((*request)->id));
    auto running = rt.spawn(actor->template run_task<A>(*request));
    for (;;) {
        auto next = updates.blocking_recv();
        if (auto* update = std::get_if<0>(&next)) {
            if (*update) (void)print_payload("update", **update);
        } else if (auto* lagged = std::get_if<runtime::Lagged>(&next)) {
            std::fprintf(stderr, "(%llu updates missed)\n",
                         static_cast<unsigned long long>(lagged->count));
        } else {
            break;
        }
    }
    auto joined = running.blocking_join();
    int code = 1;
    if (!joined.ok()) {
        answer("error", joined.error().message());
    } else if (joined->ok()) {
        code = print_payload("result", *task::make_result(***joined));
    } else {
        answer("error", joined->failure().message);
    }
    if (options.linger_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.linger_ms));
    return code;
}

using Runner = int (*)(const RunOptions&, const task::TaskArgs&, const std::string&);
struct KindRunner {
    std::string_view kind;
    Runner run;
};
constexpr KindRunner kRunners[] = {
    {"export_video", &run_typed<task::ExportVideoTaskArgs>},
    {"export_recordings", &run_typed<task::ExportRecordingsTaskArgs>},
    {"export_timeline", &run_typed<task::ExportTimelineTaskArgs>},
    {"dev_export_render_timeline", &run_typed<task::DevExportRenderTimelineTaskArgs>},
    {"import_media", &run_typed<task::ImportMediaTaskArgs>},
    {"transcribe_media", &run_typed<task::TranscribeMediaTaskArgs>},
    {"recover_media", &run_typed<task::RecoverMediaTaskArgs>},
    {"compute_thumbnail", &run_typed<task::ComputeThumbnailTaskArgs>},
    {"compute_waveform", &run_typed<task::ComputeWaveformTaskArgs>},
    {"source_thumbnail", &run_typed<task::SourceThumbnailTaskArgs>},
    {"read_disk_stats", &run_typed<task::ReadDiskStatsTaskArgs>},
    {"check_permissions", &run_typed<task::CheckPermissionsTaskArgs>},
    {"request_permissions", &run_typed<task::RequestPermissionsTaskArgs>},
};

int run_request(const std::vector<std::string>& args) {
    RunOptions options;
    std::size_t i = 1;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--cache") {
            options.cache = args[i + 1];
        } else if (args[i] == "--linger-ms") {
            char* end = nullptr;
            const long ms = std::strtol(args[i + 1].c_str(), &end, 10);
            if (end == args[i + 1].c_str() || *end != '\0' || ms < 0) return usage();
            options.linger_ms = static_cast<int>(ms);
        } else {
            return usage();
        }
    }
    if (args.size() - i != 2) return usage();
    const std::string& kind = args[i];
    const KindRunner* runner = nullptr;
    for (const auto& r : kRunners) {
        if (r.kind == kind) runner = &r;
    }
    if (runner == nullptr) return print_error("unknown task kind: " + kind);
    auto read = read_args(kind, args[i + 1]);
    if (!read.ok()) return print_error(read.error().message());

    (void)velmora::log::install_sink(std::make_unique<velmora::dev::StderrSink>());
    velmora::log::set_max_level(velmora::log::LevelFilter::Warn);
    // The worker program is the `velmora` beside this tool.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    velmora::service::set_service_executable(self.parent_path() / "velmora");
    std::string dir = (std::filesystem::temp_directory_path(ec) / "velmora-task-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return print_error("cannot make a temporary directory");
    std::fflush(stdout);
    const int out = ::dup(STDOUT_FILENO);
    if (out >= 0) {
        answers = ::fdopen(out, "w");
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    const int code = runner->run(options, **read, dir);
    std::filesystem::remove_all(dir, ec);
    return code;
}

int run_task(std::vector<std::string> args) {
    if (args.empty()) return usage();
    if (args[0] == "hash") return hash(args);
    if (args[0] == "read") return read_payload(args);
    if (args[0] == "run") return run_request(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("task", "request hashes, task payload readers and one task run", run_task);
