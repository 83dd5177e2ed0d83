// The playback and player requests: each becomes one request on its actor's channel, its fields
// passed unchanged (no range check on a seek time, no check of a parameter's key or value).

#include "process/main/runtime/actors/command/handlers/handlers.hpp"

namespace velmora::command_actor {

Task<Status> handle_player_play_request(std::string session_id,
                                        player_actor::PlayerActorHandle player) {
    auto queuing = player.play_player(std::move(session_id));
    co_return co_await std::move(queuing);
}

Task<Status> handle_player_pause_request(std::string session_id,
                                         player_actor::PlayerActorHandle player) {
    auto queuing = player.pause_player(std::move(session_id));
    co_return co_await std::move(queuing);
}

Task<Status> handle_player_seek_request(std::string session_id, double time,
                                        player_actor::PlayerActorHandle player) {
    auto queuing = player.seek_player(std::move(session_id), time);
    co_return co_await std::move(queuing);
}

Task<Status> handle_playback_play_request(playback_actor::PlaybackActorHandle playback) {
    auto queuing = playback.play_playback();
    co_return co_await std::move(queuing);
}

Task<Status> handle_playback_pause_request(playback_actor::PlaybackActorHandle playback) {
    auto queuing = playback.pause_playback();
    co_return co_await std::move(queuing);
}

Task<Status> handle_playback_set_parameter_request(std::string key, std::string value,
                                                   playback_actor::PlaybackActorHandle playback) {
    auto queuing = playback.set_playback_parameter(std::move(key), std::move(value));
    co_return co_await std::move(queuing);
}

}  // namespace velmora::command_actor
