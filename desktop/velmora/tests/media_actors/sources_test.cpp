// The source split and log lines of the source detect actor, and the audio outputs of a private
// PulseAudio server as the audio output detect service lists them.

#include <gtest/gtest.h>

#include "process/main/runtime/actors/source_detect/handle.hpp"
#include "pulse_support.hpp"
#include "service/devices/audio_outputs.hpp"
#include "support.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::source_detect_actor {
namespace {

store::SourceMetadata source(std::string id, store::SourceMetadataKind kind, bool connected) {
    store::SourceMetadata s;
    s.id = std::move(id);
    s.name = "Name " + s.id;
    s.kind = std::move(kind);
    s.status = connected ? store::SourceMetadataStatus::Connected
                         : store::SourceMetadataStatus::Disconnected;
    s.authorized = true;
    return s;
}

TEST(SplitSourceRemovals, OnlyUnboundDisconnectedWindowsLeave) {
    using K = store::SourceMetadataKind;
    const std::vector<store::SourceMetadata> received = {
        source("w-gone", K::Screen{true}, false), source("w-bound", K::Screen{true}, false),
        source("w-on", K::Screen{true}, true),    source("d-off", K::Screen{false}, false),
        source("cam-off", K::Camera{}, false),    source("mic", K::Microphone{}, true),
    };
    SourceSplit split = split_source_removals(received, {"w-bound", "mic"});
    std::vector<std::string> kept;
    for (const auto& s : split.sources) kept.push_back(s.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"w-bound", "w-on", "d-off", "cam-off", "mic"}));
    EXPECT_EQ(split.removals, std::vector<std::string>{"w-gone"});
    EXPECT_TRUE(split.sources[0].kind.is_screen());
    EXPECT_EQ(split.sources[0].status, store::SourceStatus::Disconnected);

    SourceSplit empty = split_source_removals({}, {});
    EXPECT_TRUE(empty.sources.empty());
    EXPECT_TRUE(empty.removals.empty());
}

TEST(SourceLogLine, WindowNamesAreRedacted) {
    using K = store::SourceMetadataKind;
    auto window = source("w1", K::Screen{true}, false);
    auto camera = source("c1", K::Camera{}, true);
    camera.is_default = true;
    EXPECT_EQ(source_log_line(window),
              "-> [Screen { is_window: true }] (name=Redacted, id=w1, status=Disconnected, "
              "authorized=true, default=false)");
    EXPECT_EQ(source_log_line(camera),
              "-> [Camera] (name=Name c1, id=c1, status=Connected, authorized=true, "
              "default=true)");
    EXPECT_EQ(source_log_line(source("d", K::Screen{false}, true)).substr(0, 32),
              "-> [Screen { is_window: false }]");
}

TEST(SourceUpdate, CarriesTheCameraConfigurations) {
    auto camera = source("c1", store::SourceMetadataKind::Camera{}, true);
    camera.supported_configurations.push_back(
        store::SourceMetadataConfiguration::Camera{30.0f, {1280, 720}});
    store::SourceUpdate update = source_update_from_metadata(camera);
    ASSERT_EQ(update.supported_configurations.size(), 1u);
    const auto& c = update.supported_configurations[0].as_camera();
    EXPECT_EQ(c.width, 1280);
    EXPECT_EQ(c.height, 720);
    EXPECT_EQ(c.framerate, 30.0);
}

std::string devices_text(const std::vector<store::AudioOutputDevice>& devices) {
    std::string out;
    for (const auto& d : devices)
        out += d.id + "|" + d.name + "|" + (d.is_default ? "default" : "-") + " ";
    return out;
}

TEST(AudioOutputs, ThePulseAudioSinksWithTheDefault) {
    unsetenv("VELMORA_SYNTHETIC_DEVICES");
    capture::test::PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
    using capture::test::PulseServer;
    ASSERT_TRUE(PulseServer::run("pactl load-module module-null-sink sink_name=speakers"));
    ASSERT_TRUE(PulseServer::run("pactl set-default-sink speakers"));
    auto devices = service::devices::list_audio_output_devices();
    ASSERT_TRUE(devices.ok()) << devices.error().message();
    EXPECT_EQ(devices_text(*devices), "velmora_test|velmora_test|- speakers|speakers|default ");

    // A new sink, then the default moves to it.
    ASSERT_TRUE(PulseServer::run("pactl load-module module-null-sink sink_name=hdmi"));
    devices = service::devices::list_audio_output_devices();
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices_text(*devices),
              "velmora_test|velmora_test|- speakers|speakers|default hdmi|hdmi|- ");
    ASSERT_TRUE(PulseServer::run("pactl set-default-sink hdmi"));
    devices = service::devices::list_audio_output_devices();
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices_text(*devices),
              "velmora_test|velmora_test|- speakers|speakers|- hdmi|hdmi|default ");
}

}  // namespace
}  // namespace velmora::source_detect_actor
