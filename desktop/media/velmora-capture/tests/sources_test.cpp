#include "velmora/capture/sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "pulse_support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::capture {
namespace {

struct FakeSource {
    std::string source_id;
    bool default_flag = false;
    std::string id() const { return source_id; }
    bool is_default() const { return default_flag; }
};
struct Entry {
    std::shared_ptr<const FakeSource> source;
    std::uint8_t status = kStatusConnected;
    std::uint8_t authorized = 1;
};

Entry entry(const std::string& id, std::uint8_t authorized = 1, bool is_default = false,
            std::uint8_t status = kStatusConnected) {
    return {std::make_shared<FakeSource>(FakeSource{id, is_default}), status, authorized};
}

// "id:status:authorized" per entry, sorted (the diff's order is not fixed).
std::vector<std::string> text(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
        out.push_back(e.source->id() + ":" + std::to_string(e.status) + ":" +
                      std::to_string(e.authorized));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SourceListDiff, Table) {
    struct Case {
        const char* name;
        std::vector<Entry> current;
        std::vector<Entry> enumerated;
        std::vector<std::string> updates;
        std::vector<std::string> next;
    };
    std::vector<Case> cases = {
        {"both empty", {}, {}, {}, {}},
        {"all new", {}, {entry("a"), entry("b", 0)}, {"a:0:1", "b:0:0"}, {"a:0:1", "b:0:0"}},
        {"all gone", {entry("a"), entry("b", 0)}, {}, {"a:1:1", "b:1:0"}, {}},
        {"unchanged", {entry("a")}, {entry("a")}, {}, {"a:0:1"}},
        {"authorization revoked",
         {entry("a"), entry("m")},
         {entry("a", 0), entry("m")},
         {"a:0:0"},
         {"a:0:0", "m:0:1"}},
        {"default moved", {entry("a", 1, true)}, {entry("a", 1, false)}, {"a:0:1"}, {"a:0:1"}},
        {"disconnected reappears",
         {entry("a", 1, false, kStatusDisconnected)},
         {entry("a")},
         {"a:0:1"},
         {"a:0:1"}},
        {"duplicate ids count once, last wins",
         {},
         {entry("a", 1), entry("a", 0)},
         {"a:0:0"},
         {"a:0:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [updates, next] = diff_source_entries(c.current, c.enumerated);
        EXPECT_EQ(text(updates), c.updates);
        EXPECT_EQ(text(next), c.next);
    }
}

TEST(SourceListDiff, UnchangedEntryKeepsItsStoredHandle) {
    std::vector<Entry> current = {entry("a")};
    auto renamed = entry("a");
    auto [updates, next] = diff_source_entries(current, std::vector<Entry>{renamed});
    EXPECT_TRUE(updates.empty());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].source, current[0].source);
}

TEST(Permissions, ADisplayAndASoundServerGrantScreenAndMicrophone) {
    log::LogCapture capture;
    {
        velmora::testing::Xvfb x;
        test::PulseServer pulse;
        ASSERT_TRUE(x.ready() && pulse.ready());
        ::setenv("DISPLAY", x.display().c_str(), 1);
        EXPECT_TRUE(check_screen_capture_permission());
        EXPECT_TRUE(check_microphone_permission());
    }
    ::setenv("DISPLAY", ":9999", 1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    EXPECT_FALSE(check_screen_capture_permission());
    EXPECT_FALSE(check_microphone_permission());
    EXPECT_TRUE(capture.contains(
        log::Level::Info,
        "Screen capture permission not granted with status: cannot open display :9999"));
    bool microphone_logged = false;
    for (const auto& line : capture.lines())
        microphone_logged |=
            line.message.rfind("Microphone permission not granted with status: ", 0) == 0;
    EXPECT_TRUE(microphone_logged);
    EXPECT_FALSE(open_camera_privacy_settings() || open_microphone_privacy_settings() ||
                 open_screen_capture_privacy_settings());
}

TEST(MicrophoneConfig, ChoiceAndFilter) {
    struct Case {
        std::vector<SupportedConfig> configs;
        SupportedConfig chosen;
    };
    std::vector<Case> cases = {
        {{{2, 96000}, {1, 48000}, {2, 48000}, {2, 44100}}, {2, 48000}},
        {{{1, 44100}, {2, 44100}, {2, 22050}}, {2, 44100}},
        {{{1, 16000}, {2, 8000}}, {1, 16000}},
    };
    for (const auto& c : cases) {
        auto chosen = choose_microphone_config(c.configs);
        ASSERT_TRUE(chosen.ok());
        EXPECT_EQ(debug_text(*chosen), debug_text(c.chosen));
    }
    EXPECT_EQ(choose_microphone_config({}).error().message(), "No supported configs found");

    std::vector<SupportedConfig> mixed = {
        {1, 44000}, {2, 48000}, {1, 47999}, {1, 88200}, {6, 44100}};
    auto kept = keep_standard_rate_configs(mixed);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], &mixed[1]);
    EXPECT_EQ(kept[1], &mixed[4]);
    EXPECT_TRUE(keep_standard_rate_configs({}).empty());
    EXPECT_TRUE(keep_standard_rate_configs({{2, 96000}}).empty());
}

}  // namespace
}  // namespace velmora::capture
