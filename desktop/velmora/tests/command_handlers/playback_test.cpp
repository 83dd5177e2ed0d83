// The playback and player requests: each queues its one request with the command's fields
// unchanged; a stopped actor fails the task once.

#include "support.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::command_actor {
namespace {

using testing::command;
using testing::Fixture;

std::string describe(const player_actor::PlayerActorRequest& r) {
    if (auto* p = std::get_if<player_actor::Play>(&r)) return "play " + p->session_id;
    if (auto* p = std::get_if<player_actor::Pause>(&r)) return "pause " + p->session_id;
    if (auto* s = std::get_if<player_actor::Seek>(&r))
        return "seek " + s->session_id + " " + std::to_string(s->time);
    return "other";
}
std::string describe(const playback_actor::PlaybackActorRequest& r) {
    if (std::holds_alternative<playback_actor::Play>(r)) return "play";
    if (std::holds_alternative<playback_actor::Pause>(r)) return "pause";
    if (auto* p = std::get_if<playback_actor::SetParameter>(&r))
        return "parameter " + p->key + "=" + p->value;
    return "other";
}

TEST(PlaybackRequests, EachQueuesItsRequestUnchanged) {
    Fixture f;
    auto player = runtime::channel<player_actor::PlayerActorRequest>(8);
    auto playback = runtime::channel<playback_actor::PlaybackActorRequest>(8);
    f.ctx.player = player_actor::PlayerActorHandle(player.sender);
    f.ctx.playback = playback_actor::PlaybackActorHandle(playback.sender);
    const struct {
        std::string json;
        std::string player;
        std::string playback;
    } cases[] = {
        {R"({"kind":{"kind":"request.player.play","session_id":"s"}})", "play s", ""},
        {R"({"kind":{"kind":"request.player.pause","session_id":"other"}})", "pause other", ""},
        {R"({"kind":{"kind":"request.player.seek","session_id":"s","time":-2.5}})",
         "seek s -2.500000", ""},
        {R"({"kind":{"kind":"request.player.seek","session_id":"s","time":1e12}})",
         "seek s 1000000000000.000000", ""},
        {R"({"kind":{"kind":"request.playback.play"}})", "", "play"},
        {R"({"kind":{"kind":"request.playback.pause"}})", "", "pause"},
        {R"({"kind":{"kind":"request.playback.set_parameter","key":"no such key","value":""}})", "",
         "parameter no such key="},
    };
    for (const auto& c : cases) {
        Result<bool> taken = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_TRUE(taken.ok()) << c.json;
        EXPECT_TRUE(*taken) << c.json;
        f.settle();
        auto queued_player = player.receiver.try_recv();
        auto queued_playback = playback.receiver.try_recv();
        EXPECT_EQ(queued_player ? describe(*queued_player) : "", c.player) << c.json;
        EXPECT_EQ(queued_playback ? describe(*queued_playback) : "", c.playback) << c.json;
        EXPECT_FALSE(player.receiver.try_recv()) << c.json;
        EXPECT_FALSE(playback.receiver.try_recv()) << c.json;
    }
    EXPECT_TRUE(f.task_failure_lines().empty());
    EXPECT_TRUE(f.sent().empty());
}

TEST(PlaybackRequests, AStoppedActorFailsEachRequestOnce) {
    log::LogCapture logs;
    Fixture f;
    for (const char* json : {R"({"kind":{"kind":"request.playback.play"}})",
                             R"({"kind":{"kind":"request.playback.pause"}})",
                             R"({"kind":{"kind":"request.player.play","session_id":"s"}})"}) {
        ASSERT_TRUE(run_command_effect_handler(f.ctx, command(json)).ok());
        f.settle();
    }
    std::size_t lines = 0;
    for (const auto& line : logs.lines())
        lines += line.message == "Failed to dispatch command: channel closed";
    EXPECT_EQ(lines, 3u);
}

}  // namespace
}  // namespace velmora::command_actor
