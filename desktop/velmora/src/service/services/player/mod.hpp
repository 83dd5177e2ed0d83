#pragma once

// The player service: previews a set of media (one video or audio track of a file each, from an
// optional offset), each decoded by a worker of its own and paced by one playback session that
// plays the audio. It reports status, time and duration (`UpdatePlayer`) and every frame the
// session shows (`VideoPacket` under the media id).

#include <functional>
#include <memory>

#include "service/services/player/session.hpp"
#include "service/services/sink.hpp"
#include "velmora/app/model/playback.hpp"
#include "velmora/audio_sink/host.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/producer.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service::player {

struct PlayerServiceLinks {
    // The service's pool ("player-" + the execution scope's name).
    std::function<Result<shared_pool::ProducerPool>()> create_pool;
    // Opens a media's decoder (create_decoder).
    DecoderOpener open_decoder;
    // The audio output the session plays on (PulseAudio).
    std::function<std::unique_ptr<audio_sink::AudioHost>()> open_audio_host;
    runtime::Clock* clock = &runtime::steady_clock();
};

PlayerServiceLinks default_player_links();

// Start-up (pool, one worker per media, the session), then messages and session events until
// cancellation, the end of the message queue or of the session (success), or a failed send.
runtime::Task<Status> run_player_handler(store::PlayerArgs args,
                                         runtime::Receiver<app::PlayerMainMessage> messages,
                                         MessageSink<app::PlayerServiceMessage> send,
                                         runtime::CancellationToken termination,
                                         PlayerServiceLinks links);

}  // namespace velmora::service::player
