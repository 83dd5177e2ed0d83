// Speech: the voice-activity detector against a bare loop over the same ONNX Runtime session,
// and the transcriber against whisper-cli built from the same whisper.cpp source.
//
// vad/detect: `detect_speech` over 60 s of 16 kHz espeak-ng speech with pauses, a fresh
// detector (model loaded) per run as the transcriber makes one. vad/baseline_ort_loop: the same
// model bytes, default session options and 480-sample windows with the state carried, in a bare
// loop without the segment bookkeeping.
//
// transcribe/transcriber: `create_transcriber` + `transcribe_samples` over 30 s of speech-like
// audio with a detector model that calls every window speech, so whisper.cpp sees exactly the
// file's samples; a generated model of state 64, one layer, fixed seed. The baseline runs
// `whisper-cli -t 4 -bo 1 -bs 1 -l auto -nfa` with token timestamps (full JSON output) on the
// same model and the same samples as a WAV, a child process with its load included.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/onnx/onnx.hpp"
#include "velmora/transcribe/transcriber.hpp"
#include "velmora/vad/silero.hpp"
#include "velmora/whisper/generated_model.hpp"

namespace {

namespace fs = std::filesystem;

bool run_shell(const std::string& line) {
    return std::system(line.c_str()) == 0;
}

// 32-bit float samples of a WAV as ffmpeg decodes it to mono 16 kHz.
std::vector<float> read_samples(const fs::path& wav, const fs::path& raw) {
    if (!run_shell("ffmpeg -loglevel error -y -i '" + wav.string() +
                   "' -f f32le -ac 1 -ar 16000 '" + raw.string() + "'"))
        return {};
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

struct Fixture {
    Fixture() {
        char name[] = "/tmp/velmora-bench-speech-XXXXXX";
        dir = ::mkdtemp(name);
        const std::string d = dir.string();
        // Sentences with a second of silence between them, to 60 s; and 30 s of speech for the
        // transcriber.
        std::string parts;
        ok = run_shell("cd '" + d +
                       "' && ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 1 "
                       "pause.wav");
        const char* sentences[] = {
            "The quick brown fox jumps over the lazy dog near the river bank.",
            "A recording of the screen and the camera is made into a project.",
            "Speech is found first and only that is handed to the recogniser.",
            "Every word gets its time on the line of the media it came from."};
        for (int i = 0; i < 4 && ok; ++i) {
            const std::string file = "s" + std::to_string(i) + ".wav";
            ok = run_shell("cd '" + d + "' && espeak-ng -w " + file + " '" + sentences[i] + "'");
            parts += " -i " + file + " -i pause.wav";
        }
        ok = ok &&
             run_shell("cd '" + d + "' && ffmpeg -loglevel error -y" + parts +
                       " -filter_complex 'concat=n=8:v=0:a=1' round.wav") &&
             run_shell("cd '" + d + "' && ffmpeg -loglevel error -y -stream_loop -1 -i round.wav " +
                       "-t 60 -ar 16000 -ac 1 -c:a pcm_s16le pauses.wav") &&
             run_shell("cd '" + d + "' && ffmpeg -loglevel error -y -i pauses.wav -t 30 " +
                       "-c:a pcm_s16le speech30.wav") &&
             run_shell("/usr/bin/python3 '" VELMORA_ALL_SPEECH_SCRIPT "' '" + d +
                       "/all_speech.onnx'") &&
             velmora::whisper::testing::write_generated_model(d + "/model.bin", {64, 1, 1, 7}).ok();
        if (!ok) return;
        vad_samples = read_samples(dir / "pauses.wav", dir / "pauses.raw");
        speech_samples = read_samples(dir / "speech30.wav", dir / "speech30.raw");
        std::ifstream model(VELMORA_SILERO_MODEL, std::ios::binary);
        silero_bytes.assign(std::istreambuf_iterator<char>(model), {});
        ok = vad_samples.size() == 60 * 16000 && speech_samples.size() == 30 * 16000 &&
             !silero_bytes.empty();
    }
    ~Fixture() { fs::remove_all(dir); }
    fs::path dir;
    bool ok = false;
    std::vector<float> vad_samples;
    std::vector<float> speech_samples;
    std::vector<std::uint8_t> silero_bytes;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Detect(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture");
    std::size_t segments = 0;
    for (auto _ : state) {
        auto vad = velmora::vad::create_silero_vad(VELMORA_SILERO_MODEL);
        if (!vad.ok()) return state.SkipWithError(vad.error().chain_text().c_str());
        auto found = velmora::vad::detect_speech(*vad, f.vad_samples);
        if (!found.ok()) return state.SkipWithError(found.error().chain_text().c_str());
        segments = found->size();
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Detect)->Name("vad/detect")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineOrtLoop(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture");
    using velmora::onnx::Tensor;
    const std::vector<std::string> outputs = {"hn", "cn", "output"};
    float last = 0;
    for (auto _ : state) {
        auto session = velmora::onnx::Session::from_bytes(f.silero_bytes);
        if (!session.ok()) return state.SkipWithError(session.error().chain_text().c_str());
        velmora::onnx::TensorI64 rate{{1}, {16000}};
        if (auto sr = (*session)->input_fact("sr"); sr.ok() && sr->shape.empty()) rate.shape = {};
        Tensor h = Tensor::zeros({2, 1, 64});
        Tensor c = Tensor::zeros({2, 1, 64});
        Tensor window = Tensor::zeros({1, 480});
        for (std::size_t offset = 0; offset < f.vad_samples.size(); offset += 480) {
            const std::size_t n = std::min<std::size_t>(480, f.vad_samples.size() - offset);
            std::copy_n(f.vad_samples.begin() + static_cast<std::ptrdiff_t>(offset), n,
                        window.data.begin());
            auto out = (*session)->run_mixed(
                {{"input", &window}, {"sr", &rate}, {"h", &h}, {"c", &c}}, outputs);
            if (!out.ok()) return state.SkipWithError(out.error().chain_text().c_str());
            h.data = std::move((*out)[0].data);
            c.data = std::move((*out)[1].data);
            last = (*out)[2].data[0];
        }
    }
    benchmark::DoNotOptimize(last);
}
BENCHMARK(BM_BaselineOrtLoop)
    ->Name("vad/baseline_ort_loop")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Transcriber(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture");
    const std::string model = (f.dir / "model.bin").string();
    const std::string vad = (f.dir / "all_speech.onnx").string();
    std::size_t segments = 0;
    for (auto _ : state) {
        auto transcriber = velmora::transcribe::create_transcriber(model, vad);
        if (!transcriber.ok()) return state.SkipWithError("create_transcriber");
        auto result = velmora::transcribe::transcribe_samples(*transcriber, f.speech_samples,
                                                              nullptr, nullptr);
        if (!result.ok()) return state.SkipWithError("transcribe_samples");
        segments = result->size();
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Transcriber)
    ->Name("transcribe/transcriber")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_BaselineWhisperCli(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("fixture");
    const std::string line = std::string("'") + VELMORA_WHISPER_CLI + "' -m '" +
                             (f.dir / "model.bin").string() + "' -f '" +
                             (f.dir / "speech30.wav").string() +
                             "' -t 4 -bo 1 -bs 1 -l auto -nfa -np -ojf -of '" +
                             (f.dir / "cli").string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (!run_shell(line)) return state.SkipWithError("whisper-cli failed");
    }
}
BENCHMARK(BM_BaselineWhisperCli)
    ->Name("transcribe/baseline_whisper_cli")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
