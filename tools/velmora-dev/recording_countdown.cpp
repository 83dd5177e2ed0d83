// `velmora-dev recording countdown`: the recording actor's countdown on a store, with the
// local capture and sound effect actors stood in for. Prints, in order, every command the
// actor and its countdown send and every request of the sound effect actor, until the
// countdown task has ended.
//
//   countdown [--ready-after-ms N] [--skip-at-ms N] [--cancel-at-ms N]
//   out: command <tag> <kind JSON> | sound <request byte>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::dev {

namespace {

namespace ra = velmora::recording_actor;
namespace se = velmora::sound_effect_actor;
namespace lc = velmora::local_capture_actor;
using runtime::Task;

std::string kind_json(const store::CommandKind& kind) {
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, kind);
    return out;
}

int sound_byte(const se::SoundEffectActorRequest& request) {
    if (std::holds_alternative<se::PlayCountdown>(request)) return 3;
    const auto& sound = std::get<se::SetCountdownSound>(request).sound;
    if (!sound) return 2;
    return *sound == store::CountdownSound::Beep ? 0 : 1;
}

// Prints both streams in the order they were sent: a command is sent only after the sounds
// before it were queued, so those are printed first.
Task<void> print_requests(runtime::Receiver<store::GenericCommand> commands,
                          runtime::Receiver<se::SoundEffectActorRequest> sounds,
                          runtime::CancellationToken done) {
    auto flush_sounds = [&] {
        while (auto s = sounds.try_recv()) print_line("sound " + std::to_string(sound_byte(*s)));
    };
    for (;;) {
        auto next =
            co_await runtime::select(commands.on_recv(), sounds.on_recv(), done.on_cancelled());
        if (next.index() == 2) break;
        if (next.index() == 1) {
            auto sound = std::get<1>(std::move(next));
            if (sound) print_line("sound " + std::to_string(sound_byte(*sound)));
            continue;
        }
        auto command = std::get<0>(std::move(next));
        if (!command) break;
        flush_sounds();
        print_line("command " + std::string(store::command_kind_tag(command->kind)) + " " +
                   kind_json(command->kind));
        std::fflush(stdout);
    }
    flush_sounds();
    while (auto c = commands.try_recv()) {
        print_line("command " + std::string(store::command_kind_tag(c->kind)) + " " +
                   kind_json(c->kind));
    }
    std::fflush(stdout);
}

struct Options {
    std::optional<int> ready_after_ms = 0;
    std::optional<int> skip_at_ms;
    std::optional<int> cancel_at_ms;
};

Task<void> set_ready_after(std::shared_ptr<store::StoreManager> store, int ms) {
    co_await runtime::sleep(std::chrono::milliseconds(ms));
    auto view = store->clone_store_view();
    auto guard = co_await view.lock().write();
    guard->root.recorder.status = store::RecorderStatus::make_ready({});
}

Task<void> at(int ms, std::function<Task<Status>()> request) {
    co_await runtime::sleep(std::chrono::milliseconds(ms));
    auto asking = request();
    (void)co_await std::move(asking);
}

Task<int> run(Options options) {
    auto store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    auto commands = runtime::channel<store::GenericCommand>(64);
    auto sounds = runtime::channel<se::SoundEffectActorRequest>(se::kSoundEffectRequestCapacity);
    auto capture = runtime::channel<lc::LocalCaptureActorRequest>(lc::kLocalCaptureRequestCapacity);
    runtime::CancellationToken ended;
    runtime::CancellationToken printed;

    ra::RecordingActorContext context;
    context.local_capture = lc::LocalCaptureActorHandle(capture.sender);
    context.commands = commands.sender;
    context.store = store;
    context.sound_effect = se::SoundEffectActorHandle(sounds.sender);
    context.countdown_ended = [ended] { ended.cancel(); };
    auto handle = ra::create_recording_actor(runtime::Executor::current(), std::move(context));
    commands.sender.reset();

    auto printer = runtime::spawn(
        print_requests(std::move(commands.receiver), std::move(sounds.receiver), printed));
    if (options.ready_after_ms)
        (void)runtime::spawn(set_ready_after(store, *options.ready_after_ms));
    if (options.skip_at_ms) {
        (void)runtime::spawn(
            at(*options.skip_at_ms, [handle] { return handle.skip_recording_countdown(); }));
    }
    if (options.cancel_at_ms) {
        (void)runtime::spawn(
            at(*options.cancel_at_ms, [handle] { return handle.cancel_recording_countdown(); }));
    }
    auto starting = handle.start_recording_countdown();
    Status started = co_await std::move(starting);
    if (!started.ok()) co_return print_error(started.error().message());
    co_await ended.cancelled();
    // What the task sent last is on its way to the printer; let it arrive.
    co_await runtime::sleep(std::chrono::milliseconds(50));
    printed.cancel();
    (void)co_await std::move(printer);
    co_return 0;
}

}  // namespace

int run_recording_countdown(std::vector<std::string> args) {
    const char* usage =
        "usage: velmora-dev recording countdown [--ready-after-ms N] [--skip-at-ms N] "
        "[--cancel-at-ms N]\n";
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return print_usage(usage);
        const std::string& flag = args[i];
        const int value = std::atoi(args[++i].c_str());
        if (flag == "--ready-after-ms") {
            options.ready_after_ms = value < 0 ? std::nullopt : std::optional<int>(value);
        } else if (flag == "--skip-at-ms") {
            options.skip_at_ms = value;
        } else if (flag == "--cancel-at-ms") {
            options.cancel_at_ms = value;
        } else {
            return print_usage(usage);
        }
    }
    log::set_max_level(log::LevelFilter::Off);
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    return rt.block_on(run(options));
}

}  // namespace velmora::dev
