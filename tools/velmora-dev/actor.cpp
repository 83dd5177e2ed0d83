// velmora-dev actor: one media or source actor in this process, over the command sink (the
// command actor's stand-in) with real task-worker and service processes (the `velmora` beside
// this tool). Each command the actor sends prints as "command <sorted JSON>"; log records and
// the workers' output go to standard error.
//
//   resolve DIR ID:STATUS...        the medias of project `p` (STATUS: Recording, Ready,
//                                   Recovering, Importing or Error) resolved against the medias
//                                   folder DIR; a recovery request prints "recover p ID"
//   request [--cache DIR] [--media ID=PATH[@screen|camera|microphone]]... [--out FILE]
//           NAME PARAM...           one resource request through the media and source thumbnail
//                                   handlers; "200 <content type> <bytes>" (a JSON body on the
//                                   next line; --out keeps the body) or "<status> <error>"
//   sources [--bind ID]... [--hard-refresh-at-ms N] --seconds S
//   outputs [--refresh-at-ms N]... --seconds S
//   cache --seconds S               the cache actor under $XDG_CACHE_HOME/velmora
//   disk-stats --seconds S

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_sink.hpp"
#include "media_jobs_common.hpp"
#include "output.hpp"
#include "process/main/runtime/actors/audio_output_detect/handle.hpp"
#include "process/main/runtime/actors/cache/handle.hpp"
#include "process/main/runtime/actors/disk_stats/handle.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/source_detect/handle.hpp"
#include "process/main/runtime/actors/source_thumbnail/handle.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "service/handle.hpp"
#include "subcommand.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/sequence.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/task/result_cache.hpp"

namespace velmora::dev {
namespace {

namespace fs = std::filesystem;
using project_actor::testing::CommandSink;

constexpr const char* kUsage =
    "usage: velmora-dev actor resolve DIR ID:STATUS...\n"
    "       velmora-dev actor request [--cache DIR] [--media "
    "ID=PATH[@screen|camera|microphone]]...\n"
    "                                 [--out FILE] NAME PARAM...\n"
    "       velmora-dev actor sources [--bind ID]... [--hard-refresh-at-ms N] --seconds S\n"
    "       velmora-dev actor outputs [--refresh-at-ms N]... --seconds S\n"
    "       velmora-dev actor cache --seconds S\n"
    "       velmora-dev actor disk-stats --seconds S\n";

constexpr std::string_view kProject = "p";

std::string sorted_json(const store::GenericCommand& command) {
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, command);
    return out;
}

void sleep_seconds(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(seconds * 1e6)));
}

// The runtime, the command sink printing each command it takes, and what the actors need of
// the program: the worker program, a private socket folder, the IPC manager and, on demand,
// the task actor.
class Bench {
public:
    Bench() {
        service::set_service_executable(media_jobs::Session::worker_program());
        sink_.on_command([this](const store::GenericCommand& command) {
            session_.answer("command", sorted_json(command));
        });
    }
    ~Bench() { std::fflush(session_.answers); }

    bool ready() const { return !session_.dir.empty(); }
    runtime::Runtime& rt() { return rt_; }
    CommandSink& sink() { return sink_; }
    const media_jobs::Session& session() const { return session_; }

    Result<ipc::IpcManager> ipc() {
        if (ipc_) return *ipc_;
        auto socket = ipc::IpcPortName::file_path((session_.dir / "main.sock").string());
        auto started = rt_.block_on(ipc::start_ipc_manager_on(socket));
        if (!started.ok()) return std::move(started).error();
        ipc_.emplace(std::move(*started));
        return *ipc_;
    }

    Result<task_actor::TaskActorHandle> tasks(std::shared_ptr<task::TaskResultCache> cache) {
        auto manager = ipc();
        if (!manager.ok()) return std::move(manager).error();
        auto creating = [](task_actor::TaskActorContext context)
            -> runtime::Task<Result<task_actor::TaskActorHandle>> {
            co_return task_actor::create_task_actor(std::move(context), tasks::executor_table());
        };
        return rt_.block_on(creating({*manager, std::move(cache), sink_.sender()}));
    }

    // Puts project `p` into the store; `more` fills it.
    void put_project(const std::function<void(store::Project&)>& more) {
        store::Project project = store::new_default_project();
        project.id = std::string(kProject);
        more(project);
        auto view = sink_.manager().clone_store_view();
        auto guard = view.lock().blocking_write();
        guard->root.projects.insert_or_assign(std::string(kProject), std::move(project));
    }

private:
    media_jobs::Session session_;
    runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2}};
    CommandSink sink_{rt_.executor(), 1024};
    std::optional<ipc::IpcManager> ipc_;
};

std::optional<store::MediaStatus> status_named(std::string_view name) {
    if (name == "Recording") return store::MediaStatus::Recording{};
    if (name == "Ready") return store::MediaStatus::Ready{};
    if (name == "Recovering") return store::MediaStatus::Recovering{0};
    if (name == "Importing") return store::MediaStatus::Importing{0};
    if (name == "Error") return store::MediaStatus::Error{"Error"};
    return std::nullopt;
}

int run_resolve(const std::vector<std::string>& args) {
    if (args.size() < 2) return print_usage(kUsage);
    const fs::path dir = fs::absolute(args[1]);
    std::vector<store::Media> medias;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto colon = args[i].rfind(':');
        auto status =
            colon == std::string::npos ? std::nullopt : status_named(args[i].substr(colon + 1));
        if (!status) return print_error("not ID:STATUS: " + args[i]);
        store::Media media;
        media.id = args[i].substr(0, colon);
        media.status = std::move(*status);
        medias.push_back(std::move(media));
    }
    Bench bench;
    bench.put_project([&](store::Project& p) {
        for (const auto& m : medias) p.medias.insert_or_assign(m.id, m);
    });
    auto recoveries = runtime::channel<recovery_actor::RecoveryActorRequest>(
        recovery_actor::kRecoveryRequestCapacity);
    auto printing = [](runtime::Receiver<recovery_actor::RecoveryActorRequest> requests,
                       const media_jobs::Session* session) -> runtime::Task<void> {
        for (;;) {
            auto request = co_await requests.recv();
            if (!request) co_return;
            const auto& r = std::get<recovery_actor::RecoverMedia>(*request);
            session->answer("recover", r.project_id + " " + r.media_id);
        }
    };
    auto printed = bench.rt().spawn(printing(std::move(recoveries.receiver), &bench.session()));
    Status resolved = ok();
    {
        // The actor's one request, run here so that its end is known; the actor runs each
        // request exactly so.
        media_actor::MediaActorContext context;
        context.store = bench.sink().manager().clone_store_view();
        context.recovery = recovery_actor::RecoveryActorHandle(std::move(recoveries.sender));
        context.commands = bench.sink().sender();
        resolved = bench.rt().block_on(media_actor::resolve_project_medias(
            context, media_actor::ResolveProjectMedias{std::string(kProject), dir}));
    }
    bench.sink().release_sender();
    bench.sink().wait_ended();
    (void)printed.blocking_join();
    if (!resolved.ok()) return print_error(resolved.error().chain_text());
    return 0;
}

struct MediaArg {
    std::string id;
    fs::path path;
    std::optional<store::SourceKind> kind;
};

std::optional<MediaArg> media_arg(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    MediaArg arg{text.substr(0, eq), text.substr(eq + 1), std::nullopt};
    std::string path = arg.path.string();
    const auto at = path.rfind('@');
    if (at != std::string::npos) {
        const std::string kind = path.substr(at + 1);
        if (kind == "screen") arg.kind = store::SourceKind::Screen{false};
        if (kind == "camera") arg.kind = store::SourceKind::Camera{};
        if (kind == "microphone") arg.kind = store::SourceKind::Microphone{};
        if (arg.kind) arg.path = path.substr(0, at);
    }
    if (arg.path.empty()) return std::nullopt;
    arg.path = fs::absolute(arg.path);
    return arg;
}

// A `Ready` media with what the file holds.
Result<store::Media> ready_media(const MediaArg& arg) {
    auto probe = decode::probe_media_file(arg.path);
    if (!probe.ok()) return std::move(probe).error();
    store::Media media;
    media.id = arg.id;
    media.status = store::MediaStatus::Ready{};
    media.location = arg.path.string();
    const std::string ext = arg.path.extension().string();
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
        media.tracks.push_back(store::MediaTrack::Image);
    } else {
        if (probe->has_video) media.tracks.push_back(store::MediaTrack::Video);
        if (probe->has_audio) media.tracks.push_back(store::MediaTrack::Audio);
        if (probe->duration > 0) media.duration = probe->duration;
    }
    if (arg.kind) media.project_source = "source-" + arg.id;
    return media;
}

std::uint64_t body_size(const window::ResourceBody& body) {
    if (auto* t = std::get_if<window::body::Text>(&body)) return t->text.size();
    if (auto* b = std::get_if<window::body::Bytes>(&body)) return b->bytes.size();
    std::error_code ec;
    auto size = fs::file_size(std::get<window::body::File>(body).path, ec);
    return ec ? 0 : size;
}

std::string body_text(const window::ResourceBody& body) {
    if (auto* t = std::get_if<window::body::Text>(&body)) return t->text;
    if (auto* b = std::get_if<window::body::Bytes>(&body))
        return std::string(b->bytes.begin(), b->bytes.end());
    std::ifstream in(std::get<window::body::File>(body).path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int run_request(const std::vector<std::string>& args) {
    std::optional<fs::path> cache_dir;
    std::optional<fs::path> out;
    std::vector<MediaArg> medias;
    std::size_t i = 1;
    for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
        if (args[i] == "--cache") {
            cache_dir = args[i + 1];
        } else if (args[i] == "--out") {
            out = args[i + 1];
        } else if (args[i] == "--media") {
            auto arg = media_arg(args[i + 1]);
            if (!arg) return print_error("not ID=PATH[@KIND]: " + args[i + 1]);
            medias.push_back(std::move(*arg));
        } else {
            return print_usage(kUsage);
        }
    }
    if (i >= args.size()) return print_usage(kUsage);
    window::ResourceRequest request{args[i], {args.begin() + i + 1, args.end()}};

    std::vector<store::Media> ready;
    for (const auto& arg : medias) {
        auto media = ready_media(arg);
        if (!media.ok()) return print_error(arg.path.string() + ": " + media.error().chain_text());
        ready.push_back(std::move(*media));
    }
    Bench bench;
    if (!bench.ready()) return print_error("cannot make a temporary directory");
    bench.put_project([&](store::Project& p) {
        store::Scene scene{};
        scene.id = "s";
        scene.seq = store::first_key();
        store::Take take{};
        take.id = "t";
        for (std::size_t m = 0; m < ready.size(); ++m) {
            p.medias.insert_or_assign(ready[m].id, ready[m]);
            store::Clip clip{};
            clip.id = "clip-" + ready[m].id;
            clip.media = ready[m].id;
            take.clips.insert_or_assign(clip.id, std::move(clip));
            if (!medias[m].kind) continue;
            store::ProjectSource source{};
            source.id = *ready[m].project_source;
            source.name = source.id;
            source.kind = *medias[m].kind;
            source.enabled = true;
            p.sources.insert_or_assign(source.id, std::move(source));
        }
        scene.takes.insert_or_assign("t", std::move(take));
        p.scenes.insert_or_assign("s", std::move(scene));
    });
    std::shared_ptr<task::TaskResultCache> cache;
    if (cache_dir) {
        // The cache actor makes this folder in the program; here the caller names it.
        std::error_code ec;
        fs::create_directories(*cache_dir / "tasks", ec);
        if (ec) return print_error("cannot make " + (*cache_dir / "tasks").string());
        cache = std::make_shared<task::FileTaskResultCache>(fs::absolute(*cache_dir));
    }
    auto tasks = bench.tasks(std::move(cache));
    if (!tasks.ok()) return print_error(tasks.error().chain_text());

    media_actor::MediaActorContext context;
    context.store = bench.sink().manager().clone_store_view();
    context.tasks = media_actor::task_actor_media_tasks(*tasks);
    context.commands = bench.sink().sender();
    // The resource server asks its handlers in the order they were registered.
    std::vector<window::ResourceHandlerPtr> handlers = {
        std::make_shared<media_actor::MediaActorHandle>(
            media_actor::create_media_actor(bench.rt().executor(), std::move(context))),
        std::make_shared<source_thumbnail_actor::SourceThumbnailActorHandle>(*tasks)};
    window::ResourceOutcome outcome = window::unhandled_service_request(request.name);
    for (const auto& handler : handlers) {
        if (!handler->matches(request)) continue;
        outcome = bench.rt().block_on(handler->handle(request));
        break;
    }
    if (auto* error = std::get_if<window::ResourceManagerError>(&outcome)) {
        bench.session().answer(std::to_string(error->status()), error->debug());
        return 0;
    }
    const auto& response = std::get<window::ResourceResponse>(outcome);
    bench.session().answer("200",
                           response.content_type + " " + std::to_string(body_size(response.body)));
    if (response.content_type.find("json") != std::string::npos) {
        std::fprintf(bench.session().answers, "%s\n", body_text(response.body).c_str());
        std::fflush(bench.session().answers);
    }
    if (out) {
        std::ofstream file(*out, std::ios::binary);
        file << body_text(response.body);
        if (!file) return print_error("cannot write " + out->string());
    }
    return 0;
}

// "--seconds S" and the repeatable timed option `timed` (milliseconds) of the long-running
// forms; `words` takes the other repeatable option, when the form has one.
struct RunOptions {
    double seconds = -1;
    std::vector<double> at_ms;
    std::vector<std::string> words;
};

std::optional<RunOptions> run_options(const std::vector<std::string>& args, std::string_view timed,
                                      std::string_view word_option = {}) {
    RunOptions options;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& value = args[i + 1];
        if (args[i] == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (!timed.empty() && args[i] == timed) {
            options.at_ms.push_back(std::atof(value.c_str()));
        } else if (!word_option.empty() && args[i] == word_option) {
            options.words.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    if (options.seconds < 0) return std::nullopt;
    std::sort(options.at_ms.begin(), options.at_ms.end());
    return options;
}

// Runs `act` at each of the times (milliseconds after the start), then waits out `seconds`.
template <typename Act>
void run_timeline(Bench& bench, const RunOptions& options, Act act) {
    const auto start = std::chrono::steady_clock::now();
    auto wait_until_ms = [&](double ms) {
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(static_cast<long>(ms * 1e3)));
    };
    for (double ms : options.at_ms) {
        wait_until_ms(ms);
        Status done = bench.rt().block_on(act());
        if (!done.ok()) print_error(done.error().chain_text());
    }
    wait_until_ms(options.seconds * 1000);
}

int run_sources(const std::vector<std::string>& args) {
    auto options = run_options(args, "--hard-refresh-at-ms", "--bind");
    if (!options || options->at_ms.size() > 1) return print_usage(kUsage);
    Bench bench;
    if (!bench.ready()) return print_error("cannot make a temporary directory");
    bench.put_project([&](store::Project& p) {
        for (std::size_t i = 0; i < options->words.size(); ++i) {
            store::ProjectSource source{};
            source.id = "bound-" + std::to_string(i + 1);
            source.name = source.id;
            source.kind = store::SourceKind::Screen{true};
            source.enabled = true;
            source.binded_source = options->words[i];
            p.sources.insert_or_assign(source.id, std::move(source));
        }
    });
    auto ipc = bench.ipc();
    if (!ipc.ok()) return print_error(ipc.error().chain_text());
    auto handle = source_detect_actor::create_source_detect_actor(
        bench.rt().executor(), *ipc, bench.sink().sender(),
        bench.sink().manager().clone_store_view());
    run_timeline(bench, *options, [&] { return handle.request_hard_refresh(); });
    return 0;
}

int run_outputs(const std::vector<std::string>& args) {
    auto options = run_options(args, "--refresh-at-ms");
    if (!options) return print_usage(kUsage);
    Bench bench;
    if (!bench.ready()) return print_error("cannot make a temporary directory");
    auto ipc = bench.ipc();
    if (!ipc.ok()) return print_error(ipc.error().chain_text());
    auto handle = audio_output_detect_actor::create_audio_output_detect_actor(
        bench.rt().executor(), *ipc, bench.sink().sender());
    run_timeline(bench, *options, [&] { return handle.request_audio_output_rescan(); });
    return 0;
}

int run_cache(const std::vector<std::string>& args) {
    auto options = run_options(args, {});
    if (!options) return print_usage(kUsage);
    Bench bench;
    auto handle = cache_actor::create_cache_actor(bench.rt().executor(),
                                                  cache_actor::default_cache_actor_options());
    sleep_seconds(options->seconds);
    return 0;
}

int run_disk_stats(const std::vector<std::string>& args) {
    auto options = run_options(args, {});
    if (!options) return print_usage(kUsage);
    Bench bench;
    if (!bench.ready()) return print_error("cannot make a temporary directory");
    auto tasks = bench.tasks(nullptr);
    if (!tasks.ok()) return print_error(tasks.error().chain_text());
    auto handle = disk_stats_actor::create_disk_stats_actor(
        bench.rt().executor(), disk_stats_actor::task_disk_stats_reader(*tasks),
        bench.sink().sender(), {disk_stats_actor::main_volume_path()});
    sleep_seconds(options->seconds);
    return 0;
}

int run_actor(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    if (args[0] == "resolve") return run_resolve(args);
    if (args[0] == "request") return run_request(args);
    if (args[0] == "sources") return run_sources(args);
    if (args[0] == "outputs") return run_outputs(args);
    if (args[0] == "cache") return run_cache(args);
    if (args[0] == "disk-stats") return run_disk_stats(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("actor", "the media and source actors over the command sink", run_actor);

}  // namespace velmora::dev
