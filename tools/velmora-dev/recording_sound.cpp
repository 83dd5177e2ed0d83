// `velmora-dev recording clip|sound`: the countdown clips as files, and the sound effect job on
// the default PulseAudio server.
//
//   clip beep|sticks OUT.wav
//   sound [--update none|beep|sticks]... [--play]...   (in the order given; ends once every
//                                                     play has drained)

#include <fstream>
#include <string>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/actors/sound_effect/clips.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "stderr_sink.hpp"
#include "velmora/log/log.hpp"

namespace velmora::dev {

namespace se = velmora::sound_effect_actor;

int run_recording_clip(std::vector<std::string> args) {
    if (args.size() != 3 || (args[1] != "beep" && args[1] != "sticks"))
        return print_usage("usage: velmora-dev recording clip beep|sticks OUT.wav\n");
    auto clip = se::countdown_clip(args[1] == "beep" ? store::CountdownSound::Beep
                                                     : store::CountdownSound::Sticks);
    std::ofstream out(args[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(clip.data()),
              static_cast<std::streamsize>(clip.size()));
    out.close();
    if (!out) return print_error("unable to write " + args[2]);
    return 0;
}

int run_recording_sound(std::vector<std::string> args) {
    const char* usage =
        "usage: velmora-dev recording sound [--update none|beep|sticks]... [--play]...\n";
    auto queue = runtime::channel<se::SoundEffectActorRequest>(args.size() + 1);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--play") {
            (void)queue.sender.try_send(se::PlayCountdown{});
        } else if (args[i] == "--update" && i + 1 < args.size()) {
            const std::string& value = args[++i];
            std::optional<store::CountdownSound> sound;
            if (value == "beep") {
                sound = store::CountdownSound::Beep;
            } else if (value == "sticks") {
                sound = store::CountdownSound::Sticks;
            } else if (value != "none") {
                return print_usage(usage);
            }
            (void)queue.sender.try_send(se::SetCountdownSound{sound});
        } else {
            return print_usage(usage);
        }
    }
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);
    // The job serves what is queued, then sees the channel closed and lets the plays drain.
    queue.sender.reset();
    Status played = se::run_sound_effect_job(std::move(queue.receiver), se::pulse_audio_host());
    if (!played.ok()) return print_error(played.error().message());
    return 0;
}

}  // namespace velmora::dev
