#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pulse_support.hpp"
#include "velmora/capture/camera_source.hpp"
#include "velmora/capture/microphone_source.hpp"

namespace velmora::capture {
namespace {

namespace fs = std::filesystem;
using Rates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(CameraConfigurations, SizeRateAndRepeatRules) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        Rates rates;
        std::vector<CameraConfiguration> expected;
    };
    const std::vector<Case> cases = {
        {"fastest, nominal, slowest in order; below 24 dropped",
         1280,
         720,
         {{60, 1}, {30, 1}, {15, 1}},
         {{1280, 720, 60}, {1280, 720, 30}}},
        {"portrait passes", 720, 1280, {{30, 1}}, {{720, 1280, 30}}},
        {"too narrow", 960, 540, {{30, 1}}, {}},
        {"too small", 720, 480, {{30, 1}}, {}},
        {"23.976 dropped, 29.97 kept",
         1920,
         1080,
         {{24000, 1001}, {30000, 1001}},
         {{1920, 1080, 30000.0f / 1001.0f}}},
        {"24 exactly kept, repeats once, zero denominator skipped",
         1920,
         1080,
         {{24, 1}, {48, 2}, {30, 0}},
         {{1920, 1080, 24}}},
    };
    for (const auto& c : cases) {
        std::vector<CameraConfiguration> list;
        add_camera_configurations(list, c.width, c.height, c.rates);
        EXPECT_EQ(list, c.expected) << c.name;
    }
    // Modes that differ only in pixel format give one configuration.
    std::vector<CameraConfiguration> list;
    add_camera_configurations(list, 1280, 720, {{30, 1}});
    add_camera_configurations(list, 1280, 720, {{30, 1}});
    EXPECT_EQ(list.size(), 1u);
}

TEST(CameraSources, SyntheticCameraAndDevicesThatAreNoCameras) {
    // A directory with a node name that is not a device: not listed (not openable as V4L2 it is
    // a plain file, which answers no capabilities).
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cameras-" + std::to_string(getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "video0") << ""; }
    auto sources = enumerate_camera_sources(dir, true);
    fs::remove_all(dir);
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    ASSERT_EQ(sources->size(), 1u);
    const auto& camera = sources->front();
    EXPECT_EQ(camera->id(), "synthetic-camera-0");
    EXPECT_EQ(camera->name(), "Velmora Synthetic Camera");
    EXPECT_FALSE(camera->is_default());
    EXPECT_EQ(camera->supported_configurations(),
              (std::vector<CameraConfiguration>{{1280, 720, 30}, {1920, 1080, 30}}));
    EXPECT_TRUE(downcast_camera_source(camera).ok());
    EXPECT_EQ(downcast_microphone_source(camera).error().message(),
              "Failed to downcast source to NativeMicrophoneSource");
    EXPECT_EQ(synthetic_camera_modes().size(), 8u);
    EXPECT_EQ(synthetic_camera_modes().front(), (CameraMode{V4L2_PIX_FMT_NV12, 1280, 720, 1, 30}));
}

// A real camera, when the machine has one: listed with its card name.
TEST(CameraSources, VideoDevicesWhenPresent) {
    bool any = false;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/dev", ec))
        any = any || e.path().filename().string().starts_with("video");
    if (!any) GTEST_SKIP() << "no /dev/video node on this machine";
    auto sources = enumerate_camera_sources("/dev", false);
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    for (const auto& s : *sources) {
        EXPECT_FALSE(s->name().empty());
        EXPECT_TRUE(s->id().starts_with("/dev/"));
    }
}

TEST(MicrophoneSources, ProbesUpToTheSourcesChannels) {
    EXPECT_EQ(microphone_probe_configs(1).size(), 8u);
    auto stereo = microphone_probe_configs(6);
    ASSERT_EQ(stereo.size(), 16u);
    EXPECT_EQ(stereo.front(), (SupportedConfig{1, 16000}));
    EXPECT_EQ(stereo.back(), (SupportedConfig{2, 96000}));
    NativeMicrophoneSource mic("m", "M", stereo, false);
    EXPECT_EQ(select_microphone_configuration(mic).value(), (SupportedConfig{2, 48000}));
    NativeMicrophoneSource empty("m", "M", {}, false);
    EXPECT_EQ(select_microphone_configuration(empty).error().message(),
              "No supported configs found");
    EXPECT_TRUE(mic.supported_configurations().empty());
}

// "id:default:probes" per microphone.
std::vector<std::string> text(const std::vector<SharedCaptureSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) {
        auto mic = downcast_microphone_source(s);
        out.push_back(s->id() + ":" + (s->is_default() ? "default" : "-") + ":" +
                      std::to_string(mic.ok() ? (*mic)->configurations().size() : 0));
    }
    return out;
}

TEST(MicrophoneSources, PulseAudioSourcesWithoutMonitors) {
    // Started, with the sink velmora_test and its monitor remapped as velmora_mic.
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ready()) << "PulseAudio did not start";
    ASSERT_TRUE(
        pulse.run("pactl load-module module-null-source source_name=velmora_mono channels=1"));
    ASSERT_TRUE(pulse.run("pactl set-default-source velmora_mic"));
    auto sources = enumerate_microphone_sources(pulse.server().c_str());
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    EXPECT_EQ(text(*sources),
              (std::vector<std::string>{"velmora_mic:default:16", "velmora_mono:-:8"}));
    EXPECT_EQ(sources->front()->kind(), SourceKind::Microphone);

    // The default follows the server; the same connection is used again.
    ASSERT_TRUE(pulse.run("pactl set-default-source velmora_mono"));
    sources = enumerate_microphone_sources(pulse.server().c_str());
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    EXPECT_EQ(text(*sources),
              (std::vector<std::string>{"velmora_mic:-:16", "velmora_mono:default:8"}));
}

TEST(MicrophoneSources, NoServerIsAnError) {
    auto sources = enumerate_microphone_sources("unix:/nonexistent/velmora/pulse/native");
    ASSERT_FALSE(sources.ok());
    EXPECT_EQ(sources.error().message(), "Failed to create the audio device enumerator");
}

}  // namespace
}  // namespace velmora::capture
