// The countdown clips and the sound effect job on an audio host in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "process/main/runtime/actors/sound_effect/clips.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::sound_effect_actor {
namespace {

using recording_test::eventually;

std::string tags(std::span<const std::uint8_t> wav) {
    std::string out;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        std::uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        out += std::string(reinterpret_cast<const char*>(wav.data() + at), 4) + "|";
        at += 8 + size + (size & 1);
    }
    return out;
}

TEST(CountdownClips, HaveTheirFormAndATruePeak) {
    struct Case {
        std::span<const std::uint8_t> wav;
        std::size_t bytes, frames, peak_frame;
        float peak;
        std::string chunks;
    };
    const Case cases[] = {
        {countdown_beep_wav(), 19812, 4872, 322, 0.312f, "fmt |fact|PEAK|data|LIST|id3 |"},
        {countdown_sticks_wav(), 30376, 7574, 393, 0.598f, "fmt |fact|PEAK|data|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.wav.size(), c.bytes);
        EXPECT_EQ(tags(c.wav), c.chunks);
        auto clip = read_wav(c.wav);
        ASSERT_TRUE(clip.ok()) << clip.error().message();
        EXPECT_EQ(clip->channels, 1);
        EXPECT_EQ(clip->sample_rate, 44100u);
        ASSERT_EQ(clip->frames(), c.frames);
        std::size_t top = 0;
        for (std::size_t i = 0; i < clip->samples.size(); ++i)
            if (std::fabs(clip->samples[i]) > std::fabs(clip->samples[top])) top = i;
        EXPECT_EQ(top, c.peak_frame);
        EXPECT_EQ(clip->samples[top], c.peak);
        // The PEAK chunk states the same value and frame.
        const std::uint8_t* peak = c.wav.data() + 12 + 24 + 12 + 8;
        float value;
        std::uint32_t frame;
        std::memcpy(&value, peak + 8, 4);
        std::memcpy(&frame, peak + 12, 4);
        EXPECT_EQ(value, c.peak);
        EXPECT_EQ(frame, c.peak_frame);
    }
}

TEST(WavReader, RefusesWhatItCannotRead) {
    std::vector<std::uint8_t> wav(countdown_sticks_wav().begin(), countdown_sticks_wav().end());
    struct Case {
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        std::string error;
    };
    const Case cases[] = {
        {[](auto& w) { w[0] = 'X'; }, "not a RIFF WAVE file"},
        {[](auto& w) { w.resize(60); }, "chunk runs past the end of the file"},
        {[](auto& w) { w[20] = 2; }, "unsupported sample format 2 with 32 bits"},
        {[](auto& w) { std::memcpy(w.data() + 12, "junk", 4); }, "no format chunk"},
    };
    for (const auto& c : cases) {
        auto copy = wav;
        c.spoil(copy);
        auto clip = read_wav(copy);
        ASSERT_FALSE(clip.ok()) << c.error;
        EXPECT_EQ(clip.error().message(), c.error);
    }
}

// A device that keeps every stream it builds, so overlapping plays can be told apart.
class Device final : public audio_sink::AudioDevice {
public:
    struct Stream final : audio_sink::OutputStream {
        audio_sink::OutputDataCallback data;
        audio_sink::OutputConfig config;
        std::shared_ptr<std::atomic<int>> alive;
        ~Stream() override { --*alive; }
        Status play() override { return {}; }
    };
    std::mutex mutex;
    std::vector<Stream*> streams;
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);

    Result<std::string> name() const override { return std::string("fake"); }
    Result<std::vector<audio_sink::SupportedOutputRange>> supported_output_configs()
        const override {
        return std::vector<audio_sink::SupportedOutputRange>{};
    }
    Result<std::unique_ptr<audio_sink::OutputStream>> build_output_stream(
        const audio_sink::OutputConfig& config, audio_sink::OutputSampleFormat,
        audio_sink::OutputDataCallback data, audio_sink::OutputErrorCallback) override {
        auto stream = std::make_unique<Stream>();
        stream->data = std::move(data);
        stream->config = config;
        stream->alive = alive;
        ++*alive;
        std::lock_guard lock(mutex);
        streams.push_back(stream.get());
        return std::unique_ptr<audio_sink::OutputStream>(std::move(stream));
    }
    std::size_t built() {
        std::lock_guard lock(mutex);
        return streams.size();
    }
    // Pulls the whole clip of stream `i` (and some silence after it).
    std::vector<float> drain(std::size_t i, std::size_t frames) {
        std::vector<float> out(frames + 512);
        Stream* s;
        {
            std::lock_guard lock(mutex);
            s = streams.at(i);
        }
        s->data(
            audio_sink::OutputBuffer{out.data(), out.size(), audio_sink::OutputSampleFormat::F32});
        return out;
    }
};

struct Fixture {
    std::shared_ptr<Device> device = std::make_shared<Device>();
    runtime::Runtime rt{{.worker_threads = 2}};
    std::optional<SoundEffectActorHandle> handle;
    bool with_device = true;

    void start() {
        handle = create_sound_effect_actor(rt.executor(), [this] {
            return std::unique_ptr<audio_sink::AudioHost>(new Host(with_device ? device : nullptr));
        });
    }
    struct Host final : audio_sink::AudioHost {
        explicit Host(std::shared_ptr<Device> d) : device(std::move(d)) {}
        std::shared_ptr<Device> device;
        std::optional<audio_sink::AudioDevicePtr> default_output_device() override {
            if (!device) return std::nullopt;
            return audio_sink::AudioDevicePtr(device);
        }
        Result<std::vector<audio_sink::AudioDevicePtr>> output_devices() override {
            return std::vector<audio_sink::AudioDevicePtr>{};
        }
    };
    void run(runtime::Task<Status> request) { ASSERT_TRUE(rt.block_on(std::move(request)).ok()); }
};

std::vector<float> clip_samples(store::CountdownSound sound) {
    return read_wav(countdown_clip(sound))->samples;
}

TEST(SoundEffectActor, PlaysTheChosenClipAndOverlapsQuickPlays) {
    Fixture f;
    f.start();
    // Sticks before any choice.
    f.run(f.handle->play_countdown_sound());
    ASSERT_TRUE(eventually([&] { return f.device->built() == 1; }));
    auto sticks = clip_samples(store::CountdownSound::Sticks);
    auto played = f.device->drain(0, sticks.size());
    EXPECT_TRUE(std::equal(sticks.begin(), sticks.end(), played.begin()));
    EXPECT_EQ(played.back(), 0.0f);
    EXPECT_EQ(f.device->streams[0]->config.channels, 1);
    EXPECT_EQ(f.device->streams[0]->config.sample_rate, 44100u);
    // Two choices, then two plays: the later choice sounds, twice at once.
    f.run(f.handle->set_countdown_sound(store::CountdownSound::Sticks));
    f.run(f.handle->set_countdown_sound(store::CountdownSound::Beep));
    f.run(f.handle->play_countdown_sound());
    f.run(f.handle->play_countdown_sound());
    ASSERT_TRUE(eventually([&] { return f.device->built() == 3; }));
    auto beep = clip_samples(store::CountdownSound::Beep);
    for (std::size_t i : {1u, 2u}) {
        auto out = f.device->drain(i, beep.size());
        EXPECT_TRUE(std::equal(beep.begin(), beep.end(), out.begin())) << i;
    }
    // Drained streams free themselves.
    EXPECT_TRUE(eventually([&] { return f.device->alive->load() == 0; }));
}

TEST(SoundEffectActor, NoSoundChosenPlaysNothing) {
    log::LogCapture logs;
    Fixture f;
    f.start();
    f.run(f.handle->set_countdown_sound(std::nullopt));
    f.run(f.handle->play_countdown_sound());
    f.run(f.handle->set_countdown_sound(store::CountdownSound::Beep));
    f.run(f.handle->play_countdown_sound());
    ASSERT_TRUE(eventually([&] { return f.device->built() == 1; }));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Updating countdown sound to None"));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "No countdown sound selected, skipping"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Updating countdown sound to Some(Beep)"));
}

TEST(SoundEffectActor, WithoutAnOutputTheJobEndsAndRequestsFail) {
    log::LogCapture logs;
    Fixture f;
    f.with_device = false;
    f.start();
    ASSERT_TRUE(eventually([&] {
        return logs.contains(log::Level::Error,
                             "Failed to create audio stream: no default output device");
    }));
    ASSERT_TRUE(eventually([&] { return !f.rt.block_on(f.handle->play_countdown_sound()).ok(); }));
    EXPECT_FALSE(f.rt.block_on(f.handle->set_countdown_sound(std::nullopt)).ok());
}

}  // namespace
}  // namespace velmora::sound_effect_actor
