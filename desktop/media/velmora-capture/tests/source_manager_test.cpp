#include "velmora/capture/source_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "velmora/capture/model/capture.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::capture {
namespace {

class FakeSource final : public CaptureSource {
public:
    FakeSource(std::string id, SourceKind kind, bool is_default = false)
        : id_(std::move(id)), kind_(kind), default_(is_default) {}
    std::string id() const override { return id_; }
    std::string name() const override { return id_; }
    SourceKind kind() const override { return kind_; }
    std::vector<CameraConfiguration> supported_configurations() const override { return {}; }
    bool is_default() const override { return default_; }

private:
    std::string id_;
    SourceKind kind_;
    bool default_;
};

// What the machine offers; the test changes it between refreshes.
struct World {
    std::mutex mutex;
    std::vector<SharedCaptureSource> microphones, cameras, screens;
    bool screens_fail = false;
    std::atomic<int> refreshes{0};

    void add(std::vector<SharedCaptureSource>& list, std::string id, SourceKind kind,
             bool is_default = false) {
        std::lock_guard lock(mutex);
        list.push_back(std::make_shared<FakeSource>(std::move(id), kind, is_default));
    }
    SourceEnumerations enumerations() {
        auto of = [this](std::vector<SharedCaptureSource>* list,
                         bool screens) -> SourceEnumeration {
            return [this, list, screens]() -> Result<std::vector<SharedCaptureSource>> {
                std::lock_guard lock(mutex);
                if (screens) ++refreshes;
                if (screens && screens_fail) return Err("no X display");
                return *list;
            };
        };
        return {of(&microphones, false), of(&cameras, false), of(&screens, true)};
    }
};

// "id:status" per entry, sorted (the order of a change list is not fixed).
std::vector<std::string> text(const CaptureSourceList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.source->id() + ":" + std::to_string(e.status));
    std::sort(out.begin(), out.end());
    return out;
}

using Texts = std::vector<std::string>;

TEST(SourceManager, RefreshesReportOnlyChangesAndKeepHandles) {
    World world;
    world.add(world.microphones, "mic", SourceKind::Microphone, true);
    world.add(world.cameras, "cam", SourceKind::Camera);
    world.add(world.screens, "screen", SourceKind::Display);
    const auto enumerations = world.enumerations();
    CaptureSourceList stored;
    EXPECT_EQ(text(update_sources(stored, enumerations)), (Texts{"cam:0", "mic:0", "screen:0"}));
    const auto first_camera = stored;

    EXPECT_TRUE(update_sources(stored, enumerations).empty());
    auto camera = [](const CaptureSourceList& l) {
        return std::find_if(l.begin(), l.end(), [](auto& e) { return e.source->id() == "cam"; })
            ->source;
    };
    EXPECT_EQ(camera(stored), camera(first_camera)) << "an unchanged source keeps its handle";

    world.cameras.clear();
    EXPECT_EQ(text(update_sources(stored, enumerations)), (Texts{"cam:1"}));
    EXPECT_EQ(text(stored), (Texts{"mic:0", "screen:0"}));
}

// A kind whose enumeration fails keeps what was listed of it; the other kinds refresh.
TEST(SourceManager, FailingKindKeepsItsEntries) {
    log::LogCapture logs;
    World world;
    world.add(world.screens, "screen", SourceKind::Display);
    world.add(world.screens, "window", SourceKind::Window);
    const auto enumerations = world.enumerations();
    CaptureSourceList stored;
    (void)update_sources(stored, enumerations);

    world.screens_fail = true;
    world.add(world.microphones, "mic", SourceKind::Microphone);
    EXPECT_EQ(text(update_sources(stored, enumerations)), (Texts{"mic:0"}));
    EXPECT_EQ(text(stored), (Texts{"mic:0", "screen:0", "window:0"}));
    EXPECT_TRUE(logs.contains(log::Level::Error, "Error updating sources: no X display"));
}

TEST(SourceManager, CreationListsWhatItCanAndTheThreadBroadcastsChanges) {
    World world;
    world.screens_fail = true;
    world.add(world.cameras, "cam", SourceKind::Camera);
    auto manager = create_source_manager({world.enumerations(), std::chrono::milliseconds(5)});
    ASSERT_TRUE(manager.ok()) << manager.error().message();
    auto listed = list_capture_sources(**manager);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(text(*listed), (Texts{"cam:0"}));

    auto updates = subscribe_source_updates(**manager);
    world.add(world.microphones, "mic", SourceKind::Microphone);
    auto update = updates.blocking_recv();
    ASSERT_TRUE(std::holds_alternative<SharedCaptureSourceList>(update));
    EXPECT_EQ(text(*std::get<SharedCaptureSourceList>(update)), (Texts{"mic:0"}));

    // Dropping the manager ends its thread: no refresh after that.
    manager->reset();
    const int after = world.refreshes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(world.refreshes.load(), after);
}

TEST(ScreenCaptureRegion, DebugText) {
    EXPECT_EQ(debug_text(ScreenCaptureRegion{-1920, 0, 1920, 1080}),
              "ScreenCaptureRegion { x: -1920, y: 0, width: 1920, height: 1080 }");
}

}  // namespace
}  // namespace velmora::capture
