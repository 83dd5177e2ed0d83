// import/import_media: the import task's body in this process on a 30 s 1080p H.264/AAC MP4
// made at start, against import/baseline_ffmpeg_copy: `ffmpeg -i IN -c copy OUT` on the same
// file, in the same run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <typeinfo>

#include "tasks/import_media.hpp"
#include "velmora/runtime/runtime.hpp"

namespace {

using namespace velmora;

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path input;
    bool ready = false;
    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-import-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        input = dir / "in.mp4";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
            "-f lavfi -i sine=frequency=440 -t 30 -c:v libx264 -preset ultrafast -b:v 8M "
            "-c:a aac " +
            input.string();
        ready = std::system(command.c_str()) == 0;
    }
    ~Fixture() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

class QuietContext final : public task::TaskContext {
public:
    runtime::CancellationToken cancellation_token() const override { return token; }
    runtime::Task<Status> post_update(task::TaskUpdatePtr) override { co_return ok(); }
    const std::type_info& context_type() const noexcept override { return typeid(QuietContext); }
    runtime::CancellationToken token;
};

void BM_ImportMedia(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("ffmpeg could not make the input");
    runtime::Runtime rt({.worker_threads = 2});
    const task::ImportMediaTaskArgs args{f.input.string(), (f.dir / "out.mp4").string()};
    for (auto _ : state) {
        auto outcome =
            rt.block_on(tasks::run_import_media_task(args, std::make_shared<QuietContext>()));
        if (!std::holds_alternative<task::ImportMediaTaskResult>(outcome))
            state.SkipWithError("import failed");
    }
}
BENCHMARK(BM_ImportMedia)
    ->Name("import/import_media")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_FfmpegCopy(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("ffmpeg could not make the input");
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i " + f.input.string() +
                                " -c copy " + (f.dir / "copy.mp4").string();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg copy failed");
    }
}
BENCHMARK(BM_FfmpegCopy)
    ->Name("import/baseline_ffmpeg_copy")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
