// The countdown sound: the job's loop and one self-freeing output stream per play.

#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"

#include <atomic>
#include <chrono>
#include <list>
#include <thread>

#include "process/main/runtime/actors/sound_effect/clips.hpp"
#include "velmora/audio_sink/sink.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::sound_effect_actor {

namespace {

using Clock = std::chrono::steady_clock;
// What a stream may still hold in the server's buffers once its last sample has been taken.
constexpr auto kDrainMargin = std::chrono::milliseconds(300);
// A stream whose device never asked for all of its clip is freed this long after its clip's
// own length.
constexpr auto kStallMargin = std::chrono::seconds(1);
constexpr auto kReapInterval = std::chrono::milliseconds(20);

// The playing position of one clip, shared with the stream's thread.
struct Playhead {
    std::shared_ptr<const WavClip> clip;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
};

struct Play {
    std::shared_ptr<Playhead> head;
    std::unique_ptr<audio_sink::OutputStream> stream;
    Clock::time_point started;
    std::optional<Clock::time_point> done_at;
    Clock::duration length;

    // Whether the stream may go: its clip has left it and had time to sound, or it stalled.
    bool drained(Clock::time_point now) {
        if (!done_at && head->done.load()) done_at = now;
        if (done_at && now - *done_at >= kDrainMargin) return true;
        return now - started >= length + kStallMargin;
    }
};

void fill(Playhead& head, audio_sink::OutputBuffer buffer) {
    const std::vector<float>& samples = head.clip->samples;
    const std::size_t from = std::min(head.next.load(), samples.size());
    const std::size_t count = std::min(buffer.elements, samples.size() - from);
    audio_sink::fill_equilibrium(buffer);
    if (count > 0) {
        audio_sink::OutputBuffer part = buffer;
        part.elements = count;
        audio_sink::convert_floats(std::span<const float>(samples.data() + from, count), part);
    }
    head.next.store(from + count);
    if (from + count >= samples.size()) head.done.store(true);
}

Result<Play> start_play(audio_sink::AudioDevice& device, std::shared_ptr<const WavClip> clip) {
    auto head = std::make_shared<Playhead>();
    head->clip = clip;
    audio_sink::OutputConfig config{clip->channels, clip->sample_rate, {}};
    auto stream = device.build_output_stream(
        config, audio_sink::OutputSampleFormat::F32,
        [head](audio_sink::OutputBuffer buffer) { fill(*head, buffer); },
        [](const std::string& error) {
            log::error(kLogTarget, "Countdown sound stream failed: {}", error);
        });
    if (!stream.ok()) return std::move(stream).error();
    Status playing = (*stream)->play();
    if (!playing.ok()) return std::move(playing).error();
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(clip->frames()) / clip->sample_rate));
    return Play{std::move(head), std::move(*stream), Clock::now(), std::nullopt, length};
}

void reap(std::list<Play>& plays) {
    const auto now = Clock::now();
    plays.remove_if([now](Play& play) { return play.drained(now); });
}

}  // namespace

OpenAudioHost pulse_audio_host() {
    return [] { return audio_sink::create_pulse_audio_host(); };
}

std::string countdown_sound_debug(const std::optional<store::CountdownSound>& sound) {
    if (!sound) return "None";
    return "Some(" + std::string(store::countdown_sound_tag(*sound)) + ")";
}

Status run_sound_effect_job(runtime::Receiver<SoundEffectActorRequest> requests,
                            const OpenAudioHost& open_host) {
    std::unique_ptr<audio_sink::AudioHost> host = open_host();
    std::optional<audio_sink::AudioDevicePtr> device;
    if (host) device = host->default_output_device();
    if (!device) {
        Error error("Failed to create audio stream: " +
                    std::string(host ? "no default output device" : "no audio host"));
        log::error(kLogTarget, "{}", error.message());
        return error;
    }
    std::optional<store::CountdownSound> selection = store::CountdownSound::Sticks;
    std::list<Play> plays;
    for (;;) {
        std::optional<SoundEffectActorRequest> request;
        if (plays.empty()) {
            request = requests.blocking_recv();
            if (!request) break;
        } else {
            request = requests.try_recv();
            if (!request) {
                // Nothing queued (or the channel closed): free what has drained, then look
                // again shortly; with nothing left sounding, the blocking receive decides.
                reap(plays);
                if (plays.empty()) continue;
                std::this_thread::sleep_for(kReapInterval);
                continue;
            }
        }
        if (auto* update = std::get_if<SetCountdownSound>(&*request)) {
            selection = update->sound;
            log::info(kLogTarget, "Updating countdown sound to {}",
                      countdown_sound_debug(selection));
            continue;
        }
        reap(plays);
        if (!selection) {
            log::debug(kLogTarget, "No countdown sound selected, skipping");
            continue;
        }
        auto clip = read_wav(countdown_clip(*selection));
        if (!clip.ok()) {
            log::error(kLogTarget, "Failed to decode beep sound effect: {}",
                       clip.error().message());
            continue;
        }
        auto play = start_play(**device, std::make_shared<const WavClip>(std::move(*clip)));
        if (!play.ok()) {
            log::error(kLogTarget, "Failed to play countdown beep sound effect: {}",
                       play.error().message());
            continue;
        }
        plays.push_back(std::move(*play));
    }
    // Every sender is gone: let what still sounds finish, then close the output.
    while (!plays.empty()) {
        reap(plays);
        if (!plays.empty()) std::this_thread::sleep_for(kReapInterval);
    }
    return {};
}

SoundEffectActorHandle create_sound_effect_actor(runtime::Executor executor,
                                                 OpenAudioHost open_host) {
    auto queue = runtime::channel<SoundEffectActorRequest>(kSoundEffectRequestCapacity);
    (void)runtime::spawn_blocking(executor, [receiver = std::move(queue.receiver),
                                             open_host = std::move(open_host)]() mutable {
        (void)run_sound_effect_job(std::move(receiver), open_host);
    });
    return SoundEffectActorHandle(std::move(queue.sender));
}

}  // namespace velmora::sound_effect_actor
