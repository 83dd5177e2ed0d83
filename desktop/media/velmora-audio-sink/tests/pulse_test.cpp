// The PulseAudio host against a private server whose default sink is a pipe sink at 44.1 kHz
// stereo s16: the test reads the FIFO and sees what was played.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "pulse_support.hpp"
#include "velmora/audio_sink/sink.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::audio_sink {
namespace {

using capture::test::PulseServer;

// Hands out `seconds` of a 1 kHz sine at 0.5, 48 kHz mono, in 480-frame chunks.
class ToneProvider : public AudioSinkProvider {
public:
    explicit ToneProvider(double seconds) : total_(static_cast<std::uint64_t>(seconds * 48000)) {}
    Result<std::optional<sample::AudioSamplePtr>> next_sample() override {
        if (sent_ >= total_) {
            drained = true;
            return std::optional<sample::AudioSamplePtr>();
        }
        std::vector<float> values(480);
        for (auto& v : values) v = 0.5f * std::sin(2.0 * M_PI * 1000.0 * double(sent_++) / 48000.0);
        return std::optional<sample::AudioSamplePtr>(
            std::make_shared<sample::test::MemoryAudioSample>(
                48000, sample::mono_layout(), sample::Time{0, 1}, std::move(values)));
    }

    std::atomic<bool> drained{false};

private:
    std::uint64_t total_;
    std::uint64_t sent_ = 0;
};

class PulseSink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new PulseServer();
        if (!server_->ready()) return;
        fifo_ = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/velmora-pipe";
        ready_ = PulseServer::run("pactl load-module module-pipe-sink file=" + fifo_ +
                                  " sink_name=velmora_pipe format=s16le rate=44100 channels=2 "
                                  "use_system_clock_for_timing=yes") &&
                 PulseServer::run("pactl set-default-sink velmora_pipe");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "pulseaudio could not be started";
    }

    static inline PulseServer* server_ = nullptr;
    static inline std::string fifo_;
    static inline bool ready_ = false;
};

TEST_F(PulseSink, DevicesAndDefault) {
    auto host = create_pulse_audio_host();
    auto devices = host->output_devices();
    ASSERT_TRUE(devices.ok()) << devices.error().chain_text();
    std::vector<std::string> names;
    for (auto& d : *devices) names.push_back(*d->name());
    EXPECT_EQ(names, (std::vector<std::string>{"velmora_test", "velmora_pipe"}));
    auto fallback = host->default_output_device();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(*(*fallback)->name(), "velmora_pipe");
    auto configs = (*fallback)->supported_output_configs();
    ASSERT_EQ(configs->size(), 4u);
    EXPECT_EQ((*configs)[0].sample_format, OutputSampleFormat::F32);
    EXPECT_EQ((*configs)[0].channels, 2);
    EXPECT_EQ((*configs)[0].min_sample_rate, 44100u);
    EXPECT_EQ((*configs)[0].max_sample_rate, 44100u);

    log::LogCapture logs;
    auto chosen = choose_output_device(*host, std::string("no_such_sink"));
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(*(*chosen)->name(), "velmora_pipe");
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Override audio output device not found: no_such_sink, falling back "
                              "to default"));
    EXPECT_EQ(*(*choose_output_device(*host, std::string("velmora_test")))->name(), "velmora_test");
}

TEST_F(PulseSink, NoServerMeansNoDefault) {
    const std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/velmora/native", 1);
    auto host = create_pulse_audio_host();
    auto device = choose_output_device(*host, std::nullopt);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().message(), "Default output device is not available");
}

// Nothing here depends on the machine keeping up in real time: when the output thread starves,
// the server inserts silence and later plays on from where the stream stopped, so the tone is
// measured with its gaps taken out.
TEST_F(PulseSink, PlaysAToneIntoThePipe) {
    const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::mutex mutex;
    std::vector<std::int16_t> captured;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::vector<std::int16_t> chunk(4096);
        while (reading) {
            const ssize_t n = read(fd, chunk.data(), chunk.size() * 2);
            if (n > 0) {
                std::lock_guard lock(mutex);
                captured.insert(captured.end(), chunk.begin(), chunk.begin() + n / 2);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    // Frames after the last loud one, once the provider has run dry.
    auto quiet_tail = [&] {
        std::lock_guard lock(mutex);
        std::size_t last = 0;
        bool loud = false;
        for (std::size_t i = 0; i < captured.size(); i += 2)
            if (std::abs(captured[i]) > 300) last = i / 2, loud = true;
        return loud ? captured.size() / 2 - last : 0;
    };
    {
        auto provider = std::make_shared<ToneProvider>(0.5);
        auto host = create_pulse_audio_host();
        auto sink = create_audio_sink(*host, std::nullopt, provider);
        ASSERT_TRUE(sink.ok()) << sink.error().chain_text();
        EXPECT_EQ(sink->config(), (OutputConfig{2, 44100, {}}));
        // Until the tone has left the device: 0.2 s of silence after it (a bound of a minute
        // only so that a broken sink cannot hang the test).
        for (int i = 0; i < 6000 && !(provider->drained && quiet_tail() > 8820); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reading = false;
    reader.join();
    close(fd);

    // The tone's frames with every gap of silence removed (a sine at this level is never below
    // 30 for more than one frame; a gap of silence is at least 8 quiet frames).
    std::vector<std::int16_t> left, right;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i + 1 < captured.size(); i += 2) {
        const bool silent = std::abs(captured[i]) < 30 && std::abs(captured[i + 1]) < 30;
        quiet = silent ? quiet + 1 : 0;
        left.push_back(captured[i]);
        right.push_back(captured[i + 1]);
        if (quiet == 8) {
            left.resize(left.size() - 8);
            right.resize(right.size() - 8);
        } else if (quiet > 8) {
            left.pop_back();
            right.pop_back();
        }
    }
    ASSERT_FALSE(left.empty());
    const double seconds = double(left.size()) / 44100.0;
    // When the provider runs dry, the graph's incomplete block (under 1024 frames) and the
    // resampler's own delay stay in the converter: the end falls short by up to ~40 ms.
    EXPECT_GT(seconds, 0.45);
    EXPECT_LT(seconds, 0.51);
    int peak_left = 0, peak_right = 0, crossings = 0;
    for (std::size_t f = 0; f < left.size(); ++f) {
        peak_left = std::max(peak_left, std::abs(int(left[f])));
        peak_right = std::max(peak_right, std::abs(int(right[f])));
        if (f > 0 && (left[f - 1] < 0) != (left[f] < 0)) ++crossings;
    }
    // FFmpeg spreads mono to stereo at -3 dB: 0.5 x 0.707.
    EXPECT_NEAR(peak_left / 32768.0, 0.354, 0.02);
    EXPECT_NEAR(peak_right / 32768.0, 0.354, 0.02);
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 5.0);
}

}  // namespace
}  // namespace velmora::audio_sink
