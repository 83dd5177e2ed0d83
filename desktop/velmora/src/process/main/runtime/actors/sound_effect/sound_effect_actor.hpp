#pragma once
// The sound effect actor: one blocking job that owns the audio output and plays the countdown
// clip. See README.md beside this file.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/sound_effect/handle.hpp"
#include "velmora/audio_sink/host.hpp"
#include "velmora/runtime/executor.hpp"

namespace velmora::sound_effect_actor {

inline constexpr std::string_view kLogTarget =
    "velmora::process::main::runtime::actors::sound_effect";

// Makes the audio host the job opens its output on (PulseAudio in the program, a fake in tests).
using OpenAudioHost = std::function<std::unique_ptr<audio_sink::AudioHost>()>;
OpenAudioHost pulse_audio_host();

// "None", "Some(Beep)", "Some(Sticks)".
std::string countdown_sound_debug(const std::optional<store::CountdownSound>& sound);

// Serves `requests` on the calling thread until every sender is gone. Opening the output means
// reaching the host's default device; without one, "Failed to create audio stream: ..." is
// logged and the job ends at once (the receiver is dropped, so the handle's operations fail).
// Each play is a stream of its own that frees itself once its clip has drained, so plays that
// come faster than a clip lasts overlap. When the channel closes, plays still sounding are let
// finish. Fails only when the output could not be opened.
Status run_sound_effect_job(runtime::Receiver<SoundEffectActorRequest> requests,
                            const OpenAudioHost& open_host);

// The channel (8 places) and the job on the run time's blocking pool; its end is not awaited.
SoundEffectActorHandle create_sound_effect_actor(runtime::Executor executor,
                                                 OpenAudioHost open_host = pulse_audio_host());

}  // namespace velmora::sound_effect_actor
