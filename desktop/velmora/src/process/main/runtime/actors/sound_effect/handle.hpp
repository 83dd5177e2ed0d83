#pragma once
// What other actors hold of the sound effect actor: its bounded request channel. Requests are
// served one at a time in queue order, so a choice followed by a play plays the new choice.

#include <cstddef>
#include <optional>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::sound_effect_actor {

inline constexpr std::size_t kSoundEffectRequestCapacity = 8;

struct SetCountdownSound {
    std::optional<store::CountdownSound> sound;
};

// Plays the chosen countdown sound once; with none chosen, nothing.
struct PlayCountdown {};

using SoundEffectActorRequest = std::variant<SetCountdownSound, PlayCountdown>;

class SoundEffectActorHandle {
public:
    explicit SoundEffectActorHandle(runtime::Sender<SoundEffectActorRequest> requests)
        : requests_(std::move(requests)) {}
    static SoundEffectActorHandle closed() {
        return SoundEffectActorHandle(actors::closed_request_sender<SoundEffectActorRequest>());
    }

    // The sound of later countdowns; none skips them. Plays nothing now.
    runtime::Task<Status> set_countdown_sound(std::optional<store::CountdownSound> sound) const {
        return actors::queue_request(requests_, SoundEffectActorRequest(SetCountdownSound{sound}));
    }

    // Returns once the play is queued; never waits for the sound.
    runtime::Task<Status> play_countdown_sound() const {
        return actors::queue_request(requests_, SoundEffectActorRequest(PlayCountdown{}));
    }

    const runtime::Sender<SoundEffectActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<SoundEffectActorRequest> requests_;
};

}  // namespace velmora::sound_effect_actor
