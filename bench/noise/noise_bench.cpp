// Noise cancelling on 60 s of 48 kHz speech-like audio held in memory (espeak-ng speech with
// pauses plus pink noise, made at start); the counter rtf is processing time over audio time.
//
// nnnoiseless/filter: the noise-cancelling filter (nnnoiseless, strength 1) read in 1024-frame
// blocks as the audio graph reads it. nnnoiseless/baseline_arnndn: FFmpeg's arnndn in-process on
// the same samples, fed the same weights as its text model: volume=32767/480, arnndn,
// volume=480/32767 (its transform is unnormalised, so it then sees our spectrum).
//
// deepfilternet/engine: process_hop over the 6000 hops, on a bench archive whose encoder holds
// dense layers of about 3 M multiply-adds per hop. deepfilternet/baseline_models: the same
// three streaming sessions run once per hop on fixed inputs, nothing else.

#include <benchmark/benchmark.h>
#include <stdlib.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/audio_filter_noise_cancelling/deepfilternet/archive.hpp"
#include "velmora/audio_filter_noise_cancelling/deepfilternet/inference.hpp"
#include "velmora/audio_filter_noise_cancelling/lib.hpp"

namespace {

using namespace velmora;
namespace nc = audio_filter_noise_cancelling;
namespace fs = std::filesystem;

constexpr double kSeconds = 60.0;
constexpr std::size_t kRate = 48000;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
    fs::path dir;
    std::vector<float> audio;
    fs::path text_model;
    std::vector<std::uint8_t> archive;
    std::string failure;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "velmora-noise-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            failure = "no temporary directory";
            return;
        }
        dir = pattern;
        std::string text = "<speak>";
        for (int i = 0; i < 12; ++i)
            text +=
                "The quick brown fox jumps over the lazy dog, and then it rests a while. "
                "<break time=\"1200ms\"/> We record the screen and the camera together. "
                "<break time=\"800ms\"/>";
        text += "</speak>";
        const fs::path speech = dir / "speech.wav";
        const fs::path raw = dir / "noisy.f32";
        const std::string speak = "espeak-ng -m -w " + speech.string() + " '" + text + "'";
        const std::string mix =
            "ffmpeg -nostdin -loglevel error -y -i " + speech.string() +
            " -f lavfi -i anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:duration=60 "
            "-filter_complex \"[0:a]aresample=48000,apad=whole_dur=60,atrim=duration=60[s];"
            "[s][1:a]amix=inputs=2:normalize=0:duration=first\" -ac 1 -ar 48000 -f f32le " +
            raw.string();
        if (std::system(speak.c_str()) != 0 || std::system(mix.c_str()) != 0) {
            failure = "espeak-ng or ffmpeg could not make the audio";
            return;
        }
        const auto bytes = read_bytes(raw);
        audio.resize(bytes.size() / sizeof(float));
        std::memcpy(audio.data(), bytes.data(), audio.size() * sizeof(float));
        audio.resize(std::min(audio.size(), static_cast<std::size_t>(kSeconds * kRate)));

        text_model = dir / "model.txt";
        const std::string convert = std::string("/usr/bin/python3 ") +
                                    VELMORA_BENCH_TEXT_MODEL_TOOL + " " +
                                    VELMORA_BENCH_NOISE_MODEL + " " + text_model.string();
        const fs::path archive_path = dir / "bench.tar.gz";
        const std::string make_archive = std::string("/usr/bin/python3 ") +
                                         VELMORA_BENCH_DFN_FIXTURE + " " + archive_path.string() +
                                         " --matmul 3000000";
        if (std::system(convert.c_str()) != 0 || std::system(make_archive.c_str()) != 0) {
            failure = "the text model or the bench archive could not be made";
            return;
        }
        archive = read_bytes(archive_path);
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

class MemorySource final : public audio_filter::AudioSource {
public:
    explicit MemorySource(const std::vector<float>& samples) : samples_(samples) {}
    Status seek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return {};
    }
    audio_filter::AudioReadResult read(std::uint64_t, std::span<float> buffer) override {
        if (position_ >= samples_.size()) return audio_filter::AudioReadResult::end();
        const std::size_t n = std::min(buffer.size(), samples_.size() - position_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        const auto at = static_cast<std::int64_t>(position_);
        position_ += n;
        return audio_filter::AudioReadResult::data(at, n);
    }

private:
    const std::vector<float>& samples_;
    std::size_t position_ = 0;
};

void set_rtf(benchmark::State& state, double seconds) {
    state.counters["rtf"] = seconds / (static_cast<double>(state.iterations()) * kSeconds);
}

// The filter (nnnoiseless, strength 1) over the whole audio in 1024-frame blocks; the output
// is kept when `kept` is given. An error text, empty on success.
std::string run_filter(const Fixture& f, const nc::NoiseCancellingModels& models,
                       std::vector<float>* kept) {
    std::vector<float> block(1024);
    auto filter =
        nc::NoiseCancellingAudioFilter::create(models, std::make_shared<MemorySource>(f.audio));
    if (!filter.ok()) return "the filter was not made";
    (*filter)->set_engine(nc::NoiseCancellingEngine::NnNoiseless);
    (*filter)->set_strength(1.0f);
    if (!(*filter)->seek(0).ok()) return "seek failed";
    std::size_t frames = 0;
    for (;;) {
        auto read = (*filter)->read(1, block);
        if (read.is_error()) return "a read failed";
        if (read.is_end()) break;
        frames += read.frames;
        if (kept) kept->insert(kept->end(), block.begin(), block.begin() + read.frames);
        benchmark::DoNotOptimize(block.data());
    }
    if (frames + kRate < f.audio.size()) return "the output was short";
    return {};
}

// FFmpeg's arnndn on the same samples in 1024-frame blocks, between the two volume steps.
std::string run_arnndn(const Fixture& f, std::vector<float>* kept) {
    const std::string description =
        "abuffer@in=sample_rate=48000:sample_fmt=flt:channel_layout=mono,volume=32767/480,"
        "arnndn=m=" +
        f.text_model.string() + ",volume=480/32767,aformat=sample_fmts=flt,abuffersink@out";
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    const bool built = avfilter_graph_parse2(graph, description.c_str(), &inputs, &outputs) >= 0 &&
                       avfilter_graph_config(graph, nullptr) >= 0;
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!built) {
        avfilter_graph_free(&graph);
        return "the arnndn graph did not build";
    }
    AVFilterContext* source = avfilter_graph_get_filter(graph, "abuffer@in");
    AVFilterContext* sink = avfilter_graph_get_filter(graph, "abuffersink@out");
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    std::size_t produced = 0;
    bool fed = true;
    auto drain = [&] {
        while (av_buffersink_get_frame(sink, out) >= 0) {
            produced += static_cast<std::size_t>(out->nb_samples);
            if (kept) {
                const auto* data = reinterpret_cast<const float*>(out->data[0]);
                kept->insert(kept->end(), data, data + out->nb_samples);
            }
            av_frame_unref(out);
        }
    };
    for (std::size_t at = 0; at < f.audio.size() && fed; at += 1024) {
        const int n = static_cast<int>(std::min<std::size_t>(1024, f.audio.size() - at));
        in->nb_samples = n;
        in->format = AV_SAMPLE_FMT_FLT;
        in->sample_rate = static_cast<int>(kRate);
        av_channel_layout_default(&in->ch_layout, 1);
        in->pts = static_cast<std::int64_t>(at);
        fed = av_frame_get_buffer(in, 0) >= 0;
        if (fed) {
            std::memcpy(in->data[0], f.audio.data() + at, static_cast<std::size_t>(n) * 4);
            fed = av_buffersrc_add_frame_flags(source, in, 0) >= 0;
        }
        av_frame_unref(in);
        drain();
    }
    if (fed) fed = av_buffersrc_add_frame_flags(source, nullptr, 0) >= 0;
    drain();
    av_frame_free(&in);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    if (!fed) return "a frame was refused";
    if (produced + kRate < f.audio.size()) return "arnndn output short";
    return {};
}

// How closely the filter's output follows arnndn's on the same input, in dB: both must do the
// same work for the ratio to mean anything.
double agreement_db(const Fixture& f, const nc::NoiseCancellingModels& models) {
    std::vector<float> ours;
    std::vector<float> theirs;
    if (!run_filter(f, models, &ours).empty() || !run_arnndn(f, &theirs).empty()) return 0;
    const std::size_t n = std::min(ours.size(), theirs.size());
    double signal = 0;
    double difference = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += double(theirs[i]) * theirs[i];
        difference += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    }
    if (difference == 0) return 200;
    return 10 * std::log10(signal / difference);
}

void BM_NnNoiselessFilter(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
    auto models = nc::load_noise_cancelling_models(f.dir / "absent.tar.gz",
                                                   fs::path(VELMORA_BENCH_NOISE_MODEL));
    if (!models.ok()) return state.SkipWithError("the models did not load");
    const double snr = agreement_db(f, *models);
    if (snr < 40) return state.SkipWithError("the output does not agree with arnndn's");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (auto failed = run_filter(f, *models, nullptr); !failed.empty())
            return state.SkipWithError(failed.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    set_rtf(state, seconds);
    state.counters["snr_vs_arnndn_db"] = snr;
}
BENCHMARK(BM_NnNoiselessFilter)
    ->Name("nnnoiseless/filter")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Arnndn(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (auto failed = run_arnndn(f, nullptr); !failed.empty())
            return state.SkipWithError(failed.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    set_rtf(state, seconds);
}
BENCHMARK(BM_Arnndn)
    ->Name("nnnoiseless/baseline_arnndn")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

Result<nc::deepfilternet::DeepFilterNetEngine> bench_engine(const Fixture& f) {
    auto files = nc::deepfilternet::read_deepfilternet_model_archive(f.archive);
    if (!files.ok()) return Err(std::move(files).error());
    return nc::deepfilternet::new_deepfilternet_engine(std::move(*files), {});
}

void BM_DeepFilterNetEngine(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
    auto engine = bench_engine(f);
    if (!engine.ok()) return state.SkipWithError(engine.error().chain_text().c_str());
    const std::size_t hop = engine->hop_size;
    std::vector<float> out(hop);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!engine->reset_buffers().ok()) return state.SkipWithError("reset failed");
        for (std::size_t at = 0; at + hop <= f.audio.size(); at += hop) {
            auto lsnr = engine->process_hop(std::span<const float>(f.audio).subspan(at, hop), out);
            if (!lsnr.ok()) return state.SkipWithError("a hop failed");
            benchmark::DoNotOptimize(out.data());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    set_rtf(state, seconds);
}
BENCHMARK(BM_DeepFilterNetEngine)
    ->Name("deepfilternet/engine")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DeepFilterNetModels(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.failure.empty()) return state.SkipWithError(f.failure.c_str());
    auto engine = bench_engine(f);
    if (!engine.ok()) return state.SkipWithError(engine.error().chain_text().c_str());
    const auto nb_erb = static_cast<std::int64_t>(engine->nb_erb);
    const auto nb_df = static_cast<std::int64_t>(engine->nb_df);
    const onnx::Tensor erb = onnx::Tensor::zeros({1, 1, 1, nb_erb});
    const onnx::Tensor spec = onnx::Tensor::zeros({1, 2, 1, nb_df});
    const std::size_t hops = f.audio.size() / engine->hop_size;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        onnx::RunState enc = engine->encoder_state;
        onnx::RunState erb_dec = engine->erb_decoder_state;
        onnx::RunState df_dec = engine->df_decoder_state;
        for (std::size_t i = 0; i < hops; ++i) {
            auto e = enc.run({&erb, &spec});
            if (!e.ok() || e->size() != 7) return state.SkipWithError("the encoder failed");
            auto g = erb_dec.run({&(*e)[4], &(*e)[3], &(*e)[2], &(*e)[1], &(*e)[0]});
            auto c = df_dec.run({&(*e)[4], &(*e)[5]});
            if (!g.ok() || !c.ok()) return state.SkipWithError("a decoder failed");
            benchmark::DoNotOptimize(c->data());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    set_rtf(state, seconds);
}
BENCHMARK(BM_DeepFilterNetModels)
    ->Name("deepfilternet/baseline_models")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
