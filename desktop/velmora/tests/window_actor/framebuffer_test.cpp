// The framebuffer registry: frames go to the window manager, new ids and changed sizes to the
// command actor.

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "process/main/runtime/framebuffer/framebuffer.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::framebuffer {
namespace {

window::VideoSamplePtr frame(std::uint32_t w, std::uint32_t h) {
    return std::make_shared<sample::test::MemoryVideoSample>(
        w, h, sample::Time{}, sample::VideoSampleFormat::BGRA,
        std::vector<sample::test::MemoryVideoSample::Plane>{});
}

struct Fixture {
    window_actor::testing::FakeShell shell;
    runtime::Channel<store::GenericCommand> queue = runtime::channel<store::GenericCommand>(1);
    FramebufferRegistry registry{shell.handle(), nullptr, queue.sender};

    // The sizes of each reported command, "id:WxH" joined by spaces; "" for none.
    std::vector<std::string> reported() {
        std::vector<std::string> out;
        while (auto command = queue.receiver.try_recv()) {
            std::string line;
            for (const auto& m : command->kind.as_app_framebuffer_metadata_update().metadatas)
                line += (line.empty() ? "" : " ") + m.id + ":" +
                        window_actor::testing::number_text(m.width) + "x" +
                        window_actor::testing::number_text(m.height);
            out.push_back(line);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST(Framebuffer, OnlyNewIdsAndChangedSizesAreReported) {
    Fixture f;
    update_framebuffer(f.registry, {{"playback", frame(1920, 1080)}});
    EXPECT_EQ(f.reported(), Lines{"playback:1920x1080"});
    update_framebuffer(f.registry, {{"playback", frame(1920, 1080)}});
    EXPECT_EQ(f.reported(), Lines{});
    update_framebuffer(f.registry, {{"playback", frame(1280, 720)}});
    EXPECT_EQ(f.reported(), Lines{"playback:1280x720"});
    update_framebuffer(f.registry, {{"playback", frame(1280, 720)}, {"camera", frame(640, 480)}});
    EXPECT_EQ(f.reported(), Lines{"camera:640x480"});
    EXPECT_EQ(f.shell.take(),
              (Lines{"frames playback:1920x1080", "frames playback:1920x1080",
                     "frames playback:1280x720", "frames playback:1280x720 camera:640x480"}));
}

TEST(Framebuffer, ABusyTableSkipsTheMetadataButNotTheFrames) {
    Fixture f;
    log::LogCapture capture;
    {
        std::lock_guard held(f.registry.metadata_lock());
        update_framebuffer(f.registry, {{"playback", frame(8, 8)}});
    }
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "Failed to update framebuffer metadata: Failed to lock "
                                 "framebuffers to update metadata"));
    EXPECT_EQ(f.shell.take(), Lines{"frames playback:8x8"});
    update_framebuffer(f.registry, {{"playback", frame(8, 8)}});
    EXPECT_EQ(f.reported(), Lines{"playback:8x8"});
}

TEST(Framebuffer, AReportTheChannelRefusesIsMadeAgainWithTheNextFrame) {
    Fixture f;
    update_framebuffer(f.registry, {{"a", frame(4, 4)}});  // fills the channel
    update_framebuffer(f.registry, {{"a", frame(2, 2)}, {"b", frame(3, 3)}});
    EXPECT_EQ(f.reported(), Lines{"a:4x4"});
    update_framebuffer(f.registry, {{"a", frame(2, 2)}, {"b", frame(3, 3)}});
    EXPECT_EQ(f.reported(), Lines{"a:2x2 b:3x3"});
}

}  // namespace
}  // namespace velmora::framebuffer
