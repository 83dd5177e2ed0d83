// The playback and player services' wire forms.

#include <gtest/gtest.h>

#include <cmath>

#include "service/types.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::service {
namespace {

template <typename T>
void expect_reads(const std::vector<std::pair<std::string, bool>>& cases) {
    for (const auto& [text, ok] : cases) {
        auto r = from_json_text<T>(text);
        EXPECT_EQ(r.ok(), ok) << text << (r.ok() ? "" : ": " + r.error().message());
    }
}

TEST(PlaybackForms, MainMessagesReadAsTheyShouldAndNoOtherWay) {
    expect_reads<app::PlaybackMainMessage>({
        {R"("Play")", true},
        {R"({"Pause":null})", true},
        {R"({"Pause":0})", false},
        {R"("pause")", false},
        {R"({"Play":null,"Pause":null})", false},
        {R"({})", false},
        {R"(3)", false},
        {R"({"Seek":{"time":3}})", true},
        {R"({"Seek":{"time":3,"extra":1}})", true},
        {R"({"Seek":{}})", false},
        // Every record of the model also reads from the array of its fields.
        {R"({"Seek":[3.0]})", true},
        {R"("Seek")", false},
        {R"({"Seek":{"time":"3"}})", false},
        {R"({"Seek":{"time":null}})", false},
        {R"({"SetParameter":{"key":"skip_transitions","value":"true"}})", true},
        {R"({"SetParameter":{"key":"skip_transitions","value":1}})", false},
        {R"({"StorePatch":{"records":[]}})", true},
    });
    auto seek = from_json_text<app::PlaybackMainMessage>(R"({"Seek":{"time":3}})");
    ASSERT_TRUE(seek.ok());
    EXPECT_EQ(seek->as_seek().time, 3.0);
    auto unknown = from_json_text<app::PlaybackMainMessage>(R"("Stop")");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message().find("expected one of `Play`, `Pause`, `Seek`, "
                                             "`SetParameter`, `StoreSnapshot`, `StorePatch`"),
              std::string::npos)
        << unknown.error().message();
}

TEST(PlaybackForms, ServiceMessagesWriteSortedAndReadBack) {
    auto update = app::PlaybackServiceMessage::make_update_playback(
        {store::PlaybackStatus::Playing, 3.2, 61.0, std::nullopt});
    EXPECT_EQ(
        to_json_text(update),
        R"({"UpdatePlayback":{"duration":61.0,"metadata":null,"status":{"kind":"Playing"},"time":3.2}})");
    expect_reads<app::PlaybackServiceMessage>({
        {R"({"UpdatePlayback":{"status":{"kind":"End"},"time":10,"duration":10}})", true},
        {R"({"UpdatePlayback":{"status":"End","time":10,"duration":10}})", false},
        {R"({"UpdatePlayback":{"status":{"kind":"End"},"time":10}})", false},
    });
    render::VideoMetadata boxes;
    boxes.layers.push_back({"camera", 0.5f, 0.25f, 0.5f, 0.5f, 0.1f, true, false});
    auto with_boxes = app::PlaybackServiceMessage::make_update_playback(
        {store::PlaybackStatus::Paused, 1.0, 2.0, model::Shared<render::VideoMetadata>(boxes)});
    auto back = from_json_text<app::PlaybackServiceMessage>(to_json_text(with_boxes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, with_boxes);

    // A time that is not finite goes out as null, which the other side refuses.
    auto seek = app::PlaybackMainMessage::make_seek({std::nan("")});
    EXPECT_EQ(to_json_text(seek), R"({"Seek":{"time":null}})");
    EXPECT_FALSE(from_json_text<app::PlaybackMainMessage>(to_json_text(seek)).ok());
}

TEST(PlaybackForms, ASnapshotTravelsWhole) {
    store::Store snapshot{store::initial_root(), 42};
    auto message = app::PlaybackMainMessage::make_store_snapshot({snapshot});
    auto copy = message;
    auto moved = std::move(message);
    auto back = from_json_text<app::PlaybackMainMessage>(to_json_text(moved));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, copy);
    EXPECT_EQ(back->as_store_snapshot().snapshot.patch_sequence, 42u);
}

TEST(PlaybackForms, ArgumentsReadFromAnObjectOrAnArray) {
    expect_reads<store::PlaybackArgs>({
        {R"(["p",[1920,1080],{"kind":"Balanced"},null,false])", true},
        {R"({"project_id":"p","resolution":[1920,1080],"quality":{"kind":"Fast"},"win32_use_hardware_decoding":true})",
         true},
        {R"({"project_id":"p","quality":{"kind":"Fast"},"win32_use_hardware_decoding":true})",
         false},
    });
    expect_reads<store::PlayerArgs>({
        {R"({"medias":[{"id":"m","kind":{"kind":"Video"},"start_offset":null}],"win32_use_hardware_decoding":false})",
         true},
        {R"([[],null,false])", true},
    });
}

TEST(PlayerForms, MessagesBothWays) {
    expect_reads<app::PlayerMainMessage>({
        {R"({"MediaUpdate":{"id":"m","location":"/tmp/a.mp4","start_offset":0,"duration":10}})",
         true},
        {R"({"MediaUpdate":{"id":"m","start_offset":0,"duration":10}})", false},
        {R"({"Seek":{"time":2}})", true},
        {R"("Seek")", false},
        {R"({"Seek":{}})", false},
        {R"({"Play":null})", true},
    });
    expect_reads<app::PlayerServiceMessage>({
        {R"({"UpdatePlayer":{"status":{"kind":"Loading"},"time":0,"duration":0}})", true},
        {R"({"UpdatePlayer":{"status":"Loading","time":0,"duration":0}})", false},
    });
    auto update =
        app::PlayerServiceMessage::make_update_player({store::PlayerStatus::Paused, 3.0, 12.5});
    EXPECT_EQ(to_json_text(update),
              R"({"UpdatePlayer":{"duration":12.5,"status":{"kind":"Paused"},"time":3.0}})");
    auto media = app::PlayerMainMessage::make_media_update({"m", "/a b.mp4", 0.0, 10.0});
    EXPECT_EQ(
        to_json_text(media),
        R"({"MediaUpdate":{"duration":10.0,"id":"m","location":"/a b.mp4","start_offset":0.0}})");
    auto unknown = from_json_text<app::PlayerMainMessage>(R"("Stop")");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(
        unknown.error().message().find("expected one of `MediaUpdate`, `Play`, `Pause`, `Seek`"),
        std::string::npos)
        << unknown.error().message();
}

}  // namespace
}  // namespace velmora::service
