// The video export against ffmpeg composing the same scene on the command line.
//   video/export_1080p: the export_video body on a fixed 10 s project (gradient background, a
//     fullscreen 1080p screen layer with rounded corners and a shadow, a corner camera, a
//     microphone) at 30 fps into an MP4 file.
//   video/baseline_ffmpeg: ffmpeg with gradients, scale, overlay and a rounded alphamerge mask,
//     then libx264 veryfast at 30 Mbit/s and AAC at 180 kbit/s, with the same threads.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "export_fixture.hpp"
#include "tasks/export_video.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/executor.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

class QuietContext final : public task::TaskContext {
public:
    runtime::CancellationToken cancellation_token() const override { return token; }
    runtime::Task<Status> post_update(task::TaskUpdatePtr) override { co_return ok(); }
    const std::type_info& context_type() const noexcept override { return typeid(QuietContext); }
    runtime::CancellationToken token;
};

struct Fixture {
    fs::path dir;
    store::Project project;
    Fixture() {
        dir = fs::temp_directory_path() / ("velmora-bench-export-" + std::to_string(::getpid()));
        auto made = testing::make_export_fixture(dir, VELMORA_BENCH_SOURCE_DIR);
        if (!made.ok()) std::abort();
        project = std::move(*made);
        // The rounded mask of the baseline: white inside a rounded rectangle, made once.
        const std::string mask =
            "ffmpeg -y -v error -f lavfi -i color=black:s=1824x1026 -frames:v 1 -vf "
            "\"format=gray,geq=lum='if(gt(hypot(max(0,abs(X-911.5)-887.5),"
            "max(0,abs(Y-512.5)-488.5)),24),0,255)'\" '" +
            (dir / "mask.png").string() + "' >/dev/null 2>&1";
        if (std::system(mask.c_str()) != 0) std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ExportVideo(benchmark::State& state) {
    Fixture& f = fixture();
    runtime::Runtime rt({.worker_threads = 2});
    task::ExportVideoTaskArgs args;
    args.project = f.project;
    args.output_path = (f.dir / "export.mp4").string();
    args.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    args.resolution_multiplier = 1.0;
    args.fps = 30;
    for (auto _ : state) {
        auto outcome =
            rt.block_on(tasks::run_export_video_task(args, std::make_shared<QuietContext>()));
        if (!std::holds_alternative<task::ExportVideoTaskResult>(outcome)) {
            state.SkipWithError("the export failed");
            break;
        }
    }
}
BENCHMARK(BM_ExportVideo)
    ->Name("video/export_1080p")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_BaselineFfmpeg(benchmark::State& state) {
    Fixture& f = fixture();
    auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    const std::string threads = std::to_string(std::thread::hardware_concurrency());
    const std::string graph =
        "gradients=s=1920x1080:c0=0x3a1c71:c1=0xffaf7b:duration=10:rate=30:speed=0.00001[bg];"
        "[0:v]scale=1824:1026,format=rgba[scr];[3:v]format=gray,scale=1824:1026[mask];"
        "[scr][mask]alphamerge[rounded];"
        "[rounded]split[s1][s2];[s2]colorchannelmixer=rr=0:gg=0:bb=0:aa=0.4,boxblur=20[shadow];"
        "[bg][shadow]overlay=56:40[b1];[b1][s1]overlay=48:27[b2];"
        "[1:v]scale=480:270[cam];[b2][cam]overlay=W-w-64:H-h-64:shortest=1,format=yuv420p[v]";
    const std::string command =
        "ffmpeg -y -v error -threads " + threads + " -i " + q(f.dir / "screen.mp4") + " -i " +
        q(f.dir / "camera.mp4") + " -i " + q(f.dir / "microphone.wav") + " -loop 1 -i " +
        q(f.dir / "mask.png") + " -filter_complex \"" + graph +
        "\" -map '[v]' -map 2:a -r 30 -t 10 -c:v libx264 -preset veryfast -b:v 30M -c:a aac "
        "-b:a 180k -ac 1 -ar 48000 -threads " +
        threads + " " + q(f.dir / "baseline.mp4");
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}
BENCHMARK(BM_BaselineFfmpeg)
    ->Name("video/baseline_ffmpeg")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
