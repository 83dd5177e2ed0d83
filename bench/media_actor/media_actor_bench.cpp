// media_file/serve: 20 `media` answers of a 45 MB 1080p recording, each asked of the resource
// server (the media handler registered as the runtime registers it) and its body, the open file
// the answer streams, read to its end with 64 KiB read(2)s. media_file/baseline_read: the same
// file read with 64 KiB read(2)s, in the same run. The counter peak_rss_growth_mb is how much the
// process's peak resident memory grew over the serve runs: an answer must not hold the file in
// memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "process/main/runtime/actors/media/media_actor.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/window/resource.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kAnswers = 20;
constexpr std::size_t kChunk = 64 * 1024;

struct Fixture {
    fs::path dir;
    fs::path recording;
    bool ready = false;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "velmora-media-actor-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        recording = dir / "screen.mp4";
        // About 45 MB: 30 s at 12 Mbit/s.
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
            "-t 30 -c:v libx264 -preset ultrafast -b:v 12M -maxrate 12M -bufsize 24M " +
            recording.string();
        ready = std::system(command.c_str()) == 0;
    }
    ~Fixture() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Reads the descriptor to its end; the byte count.
std::uint64_t read_to_end(int fd) {
    static thread_local std::vector<char> buffer(kChunk);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
    }
    return total;
}

long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Serve(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("ffmpeg could not make the recording");
    const auto size = fs::file_size(f.recording);

    runtime::Runtime rt({.worker_threads = 1});
    auto manager = store::create_store_manager(
        [](const store::Root&,
           const store::GenericCommand&) -> Result<std::vector<store::GenericPatch>> {
            return std::vector<store::GenericPatch>{};
        });
    {
        auto view = manager->clone_store_view();
        auto guard = view.lock().blocking_write();
        store::Project project = store::new_default_project();
        project.id = "p";
        store::Media media;
        media.id = "m";
        media.status = store::MediaStatus::Ready{};
        media.location = f.recording.string();
        project.medias.insert_or_assign(media.id, media);
        guard->root.projects.insert_or_assign("p", std::move(project));
    }
    media_actor::MediaActorContext context;
    context.store = manager->clone_store_view();
    context.commands = runtime::channel<store::GenericCommand>(1).sender;
    auto handler = std::make_shared<media_actor::MediaActorHandle>(
        media_actor::create_media_actor(rt.executor(), std::move(context)));

    auto events = runtime::broadcast<window::WindowManagerEvent>(8);
    auto server = window::spawn_resource_manager(events.sender, false);
    if (!server.ok()) return state.SkipWithError("the resource server did not start");
    // The server's thread ends when its queue closes; every way out closes it and waits.
    struct StopServer {
        window::ResourceManager& server;
        ~StopServer() {
            server.sender.reset();
            if (server.thread.joinable()) server.thread.join();
        }
    } stop{*server};
    if (!rt.block_on(window::register_resource_handler(server->sender, handler)).ok())
        return state.SkipWithError("the media handler was not registered");

    const long rss_before = peak_rss_kb();
    for (auto _ : state) {
        for (int i = 0; i < kAnswers; ++i) {
            std::promise<window::ProtocolResponse> answered;
            auto answer = answered.get_future();
            window::handle_custom_protocol_request(
                server->sender, nullptr, {"velmora://resource/media/p/m", "GET"},
                window::Responder([&answered](window::ProtocolResponse response) {
                    answered.set_value(std::move(response));
                }));
            window::ProtocolResponse response = answer.get();
            if (response.status != 200 || !response.file) {
                const std::string failed = "the media answer was not a streamed file (status " +
                                           std::to_string(response.status) + " " +
                                           std::string(response.body.begin(), response.body.end()) +
                                           ")";
                return state.SkipWithError(failed.c_str());
            }
            if (read_to_end(response.file.fd()) != size)
                return state.SkipWithError("the body was short");
        }
    }
    state.counters["peak_rss_growth_mb"] = static_cast<double>(peak_rss_kb() - rss_before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAnswers *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Serve)->Name("media_file/serve")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineRead(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("ffmpeg could not make the recording");
    const auto size = fs::file_size(f.recording);
    for (auto _ : state) {
        for (int i = 0; i < kAnswers; ++i) {
            const int fd = ::open(f.recording.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return state.SkipWithError("the recording did not open");
            const auto read = read_to_end(fd);
            ::close(fd);
            if (read != size) return state.SkipWithError("the read was short");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAnswers *
                            static_cast<std::int64_t>(size));
}
BENCHMARK(BM_BaselineRead)
    ->Name("media_file/baseline_read")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
