#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "velmora/audio_filter_noise_cancelling/lib.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::audio_filter_noise_cancelling {
namespace {

namespace fs = std::filesystem;
using audio_filter::AudioReadResult;

// Interleaved samples delivered in blocks of 1000 frames from a frame index.
class VectorSource final : public audio_filter::AudioSource {
public:
    VectorSource(std::vector<float> samples, std::uint64_t channels)
        : samples_(std::move(samples)), channels_(channels) {}
    Status seek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return ok();
    }
    AudioReadResult read(std::uint64_t channel_count, std::span<float> buffer) override {
        EXPECT_EQ(channel_count, channels_);
        const std::size_t total = samples_.size() / channels_;
        if (position_ >= total) return AudioReadResult::end();
        const std::size_t frames =
            std::min({total - position_, std::size_t{1000}, buffer.size() / channels_});
        std::copy_n(samples_.begin() + position_ * channels_, frames * channels_, buffer.begin());
        const auto at = static_cast<std::int64_t>(position_);
        position_ += frames;
        return AudioReadResult::data(at, frames);
    }

private:
    std::vector<float> samples_;
    std::uint64_t channels_;
    std::size_t position_ = 0;
};

std::vector<float> noise(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.05f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

fs::path weights() {
    return fs::path(VELMORA_BIN_DIR) / "resources" / "nnnoiseless.rnn";
}

NoiseCancellingModels models(fs::path dfn = "/nonexistent/deepfilternet.tar.gz",
                             fs::path rnn = weights()) {
    return *load_noise_cancelling_models(dfn, rnn);
}

std::shared_ptr<NoiseCancellingAudioFilter> filter(const NoiseCancellingModels& m,
                                                   std::vector<float> samples,
                                                   std::uint64_t channels = 1) {
    auto f = *NoiseCancellingAudioFilter::create(
        m, std::make_shared<VectorSource>(std::move(samples), channels));
    EXPECT_TRUE(f->seek(0).ok());
    return f;
}

// The processed hops of a denoiser fed `in` directly, scaled as the engine scales.
std::vector<float> denoised(const std::vector<float>& in) {
    std::ifstream file(weights(), std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    nnnoiseless::FrameDenoiser d(*nnnoiseless::parse_noise_model(bytes));
    std::vector<float> out(in.size()), scaled(kHop), wet(kHop);
    for (std::size_t h = 0; h + kHop <= in.size(); h += kHop) {
        for (std::size_t i = 0; i < kHop; ++i) scaled[i] = in[h + i] * 32767.0f;
        d.denoise_frame(wet, scaled);
        for (std::size_t i = 0; i < kHop; ++i) out[h + i] = wet[i] / 32767.0f;
    }
    return out;
}

TEST(NoiseCancellingFilter, StrengthTable) {
    const auto in = noise(kHop * 4);
    const auto wet = denoised(in);
    struct Case {
        float strength;
        std::uint64_t frames;  // per read
        const char* expect;    // "raw", "wet" or "mix"
    };
    for (const Case c : {Case{0.0f, 1000, "raw"},
                         {0.049f, 1000, "raw"},
                         {0.05f, 480, "mix"},
                         {0.5f, 480, "mix"},
                         {0.98f, 480, "mix"},
                         {0.99f, 480, "wet"},
                         {1.0f, 480, "wet"},
                         {NAN, 480, "wet"}}) {
        auto m = models();
        auto f = filter(m, in);
        f->set_strength(c.strength);
        std::vector<float> buffer(8192);
        // The source delivers 1000-frame blocks; pass-through asks for 1024 and gets them whole.
        auto r = f->read(1, buffer);
        ASSERT_TRUE(r.is_data()) << c.strength;
        const std::string expect = c.expect;
        EXPECT_EQ(r.frames, expect == "raw" ? 1024u : 480u) << c.strength;
        if (expect == "raw") {
            for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer[i], in[i]);
            continue;
        }
        r = f->read(1, buffer);  // the second hop: its dry part is the first hop's raw input
        ASSERT_TRUE(r.is_data());
        EXPECT_EQ(r.position, 480);
        for (std::size_t i = 0; i < kHop; ++i) {
            const float want = expect == "wet"
                                   ? wet[kHop + i]
                                   : wet[kHop + i] * c.strength + in[i] * (1.0f - c.strength);
            ASSERT_NEAR(buffer[i], want, 1e-6f) << c.strength << " at " << i;
        }
    }
}

TEST(NoiseCancellingFilter, ClampingMonoAndEnd) {
    log::LogCapture capture;
    auto m = models();
    auto f = filter(m, noise(100));
    f->set_strength(-0.5f);
    EXPECT_EQ(f->strength(), 0.0f);
    f->set_strength(1.5f);
    EXPECT_EQ(f->strength(), 1.0f);
    EXPECT_EQ(capture.lines().size(), 4u);  // two model paths, two clamping warnings
    EXPECT_TRUE(capture.contains(
        log::Level::Warn,
        "NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, clamping"));

    std::vector<float> buffer(8192, 7.0f);
    auto r = f->read(1, buffer);
    ASSERT_TRUE(r.is_data());
    EXPECT_EQ(r.frames, 100u);
    EXPECT_NE(buffer[479], 7.0f);  // 480 samples written
    EXPECT_EQ(buffer[480], 7.0f);
    EXPECT_TRUE(f->read(1, buffer).is_end());

    capture = log::LogCapture();
    auto stereo = filter(m, noise(4000), 2);
    stereo->set_strength(1.0f);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(stereo->read(2, buffer).is_data());
    int warnings = 0;
    for (const auto& l : capture.lines())
        warnings +=
            l.message ==
            "NoiseCancellingAudioFilter only supports mono audio, skipping noise cancelling";
    EXPECT_EQ(warnings, 2);
}

TEST(NoiseCancellingFilter, MissingFilesAndSharedSlots) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-nc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path rnn = dir / "nnnoiseless.rnn";
    auto m = models("/nonexistent/deepfilternet.tar.gz", rnn);
    auto f = filter(m, noise(kHop * 10));
    f->set_strength(1.0f);
    std::vector<float> buffer(8192);
    f->set_engine(NoiseCancellingEngine::DeepFilterNet);
    for (int i = 0; i < 2; ++i) {
        auto r = f->read(1, buffer);
        ASSERT_TRUE(r.is_error());
        EXPECT_EQ(r.error.message(), "No such file or directory (os error 2)");
    }
    f->set_engine(NoiseCancellingEngine::NnNoiseless);
    EXPECT_TRUE(f->read(1, buffer).is_error());  // nnnoiseless.rnn is missing too
    fs::copy_file(weights(), rnn);
    EXPECT_TRUE(f->read(1, buffer).is_data());  // loaded on the next block

    // A second filter of the same models copies the slot's model: the file is not read again.
    fs::remove(rnn);
    auto second = filter(m, noise(kHop * 4));
    second->set_strength(1.0f);
    EXPECT_TRUE(second->read(1, buffer).is_data());
    // Bad bytes are refused with the parser's error.
    { std::ofstream(rnn) << "nope"; }
    auto fresh = filter(models("/nonexistent", rnn), noise(kHop));
    fresh->set_strength(1.0f);
    auto r = fresh->read(1, buffer);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error.message(), "Could not load model from bytes");

    // A poisoned slot fails every read of every engine sharing it.
    auto poisoned = models();
    poisoned.nnnoiseless_slot->poison_for_test();
    auto p = filter(poisoned, noise(kHop));
    p->set_strength(1.0f);
    r = p->read(1, buffer);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error.message(), "Poisoned lock");
    fs::remove_all(dir);
}

TEST(NoiseCancellingFilter, DeepFilterNetBlendIsAligned) {
    // An identity engine (unit gains, identity deep filter): enhanced and dry parts are the
    // same instant, so any strength gives back the input, delayed by the engine's latency.
    const fs::path dir = fs::temp_directory_path() / ("velmora-ncd-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path archive = dir / "deepfilternet.tar.gz";
    const std::string command = "/usr/bin/python3 " +
                                (fs::path(VELMORA_TEST_DIR) / "make_deepfilternet.py").string() +
                                " " + archive.string() + " --lsnr 10";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto in = noise(kHop * 10, 4);
    auto m = models(archive);
    for (float strength : {1.0f, 0.5f}) {
        auto f = filter(m, in);
        f->set_strength(strength);
        f->set_engine(NoiseCancellingEngine::DeepFilterNet);
        std::vector<float> out, buffer(8192);
        for (;;) {
            auto r = f->read(1, buffer);
            if (!r.is_data()) {
                ASSERT_TRUE(r.is_end()) << r.error.full_text();
                break;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + kHop);
        }
        ASSERT_EQ(out.size(), in.size());
        const std::size_t latency = 3 * kHop;
        for (std::size_t i = latency; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i - latency], 1e-4f) << strength << " at " << i;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::audio_filter_noise_cancelling
