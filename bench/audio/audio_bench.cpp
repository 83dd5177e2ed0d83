// A project's audio rendered for playback or export. render_audio/two_tracks_60s: 60 s of a
// two-track timeline through the audio renderer in 1024-sample blocks: one track of six 10 s
// segments of a 44.1 kHz stereo s16 WAV at 0 dB, one 60 s segment of a 48 kHz mono f32 WAV at
// -6 dB, noise cancelling off. render_audio/baseline_ffmpeg_filtergraph: the same files
// through one in-process libavfilter graph (amovie, aresample=48000, aformat=flt:mono, volume,
// amix=normalize=0 into a 1024-frame abuffersink), drained.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/frame.h>
}

#include <cstdlib>
#include <filesystem>
#include <string>

#include "velmora/render/audio/pipeline.hpp"
#include "velmora/sample/testing.hpp"

namespace {

using namespace velmora;

// The two files, made once per run.
struct Files {
    sample::test::TempDir dir;
    std::filesystem::path stereo = dir / "stereo.wav";
    std::filesystem::path mono = dir / "mono.wav";

    Files() {
        const std::string a =
            "ffmpeg -v error -y -f lavfi -i \"sine=f=440:r=44100:d=60\" -ac 2 "
            "-c:a pcm_s16le '" +
            stereo.string() + "'";
        const std::string b =
            "ffmpeg -v error -y -f lavfi -i \"sine=f=1000:r=48000:d=60\" "
            "-c:a pcm_f32le '" +
            mono.string() + "'";
        if (std::system(a.c_str()) != 0 || std::system(b.c_str()) != 0) std::abort();
    }
};

const Files& files() {
    static const Files made;
    return made;
}

render::RenderTimeline two_tracks(const Files& f) {
    using render::RenderAudioSegment;
    const render::AudioSettings full{0.0f, render::RenderNoiseCancellingMode::Auto, 0.0f};
    const render::AudioSettings lower{-6.0f, render::RenderNoiseCancellingMode::Auto, 0.0f};
    std::vector<model::Shared<RenderAudioSegment>> six;
    for (int k = 0; k < 6; ++k)
        six.emplace_back(
            RenderAudioSegment{f.stereo.string(), 10.0 * k, 10.0 * k, 10.0 * (k + 1), full});
    render::RenderTimeline timeline;
    timeline.audio.emplace_back(render::RenderAudioTrack{"Audio:0", std::move(six)});
    timeline.audio.emplace_back(render::RenderAudioTrack{
        "Audio:1", {RenderAudioSegment{f.mono.string(), 0.0, 0.0, 60.0, lower}}});
    return timeline;
}

void render_audio_two_tracks(benchmark::State& state) {
    const auto& f = files();
    const auto timeline = two_tracks(f);
    std::uint64_t samples = 0;
    for (auto _ : state) {
        render::AudioRendererOptions options;
        options.sample_rate = 48000;
        auto made = render::new_audio_renderer(options);
        if (!made) {
            state.SkipWithError(made.error().message().c_str());
            return;
        }
        auto* renderer = made->get();
        samples = 0;
        for (;;) {
            auto block = render::render_audio_until(*renderer, timeline, 60.0);
            if (!block) {
                state.SkipWithError(block.error().chain_text().c_str());
                return;
            }
            if (!*block) break;
            samples += (**block)->samples();
            benchmark::DoNotOptimize((**block)->time());
        }
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(render_audio_two_tracks)
    ->Name("render_audio/two_tracks_60s")
    ->Unit(benchmark::kMillisecond);

void render_audio_baseline(benchmark::State& state) {
    const auto& f = files();
    const std::string description =
        "amovie=filename='" + f.stereo.string() +
        "',aresample=48000,aformat=sample_fmts=flt:channel_layouts=mono,volume=0dB[a];"
        "amovie=filename='" +
        f.mono.string() +
        "',aresample=48000,aformat=sample_fmts=flt:channel_layouts=mono,volume=-6dB[b];"
        "[a][b]amix=inputs=2:normalize=0,abuffersink@out";
    std::uint64_t samples = 0;
    for (auto _ : state) {
        AVFilterGraph* graph = avfilter_graph_alloc();
        AVFilterInOut* inputs = nullptr;
        AVFilterInOut* outputs = nullptr;
        if (avfilter_graph_parse2(graph, description.c_str(), &inputs, &outputs) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0) {
            state.SkipWithError("the filter graph could not be built");
            return;
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        AVFilterContext* sink = avfilter_graph_get_filter(graph, "abuffersink@out");
        av_buffersink_set_frame_size(sink, 1024);
        AVFrame* frame = av_frame_alloc();
        samples = 0;
        while (av_buffersink_get_frame(sink, frame) >= 0) {
            samples += static_cast<std::uint64_t>(frame->nb_samples);
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
        avfilter_graph_free(&graph);
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(render_audio_baseline)
    ->Name("render_audio/baseline_ffmpeg_filtergraph")
    ->Unit(benchmark::kMillisecond);

}  // namespace
