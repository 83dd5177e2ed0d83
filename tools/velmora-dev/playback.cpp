// velmora-dev playback update PROJECT JSON: the command the playback actor queues for one
// message of the playback service. `playback run` and `playback player` (playback_run.cpp) run
// the actors with their real services.

#include <cstdio>
#include <string>
#include <vector>

#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "service/types.hpp"
#include "subcommand.hpp"

namespace velmora::dev {
int run_playback_actor(std::vector<std::string> args);
}

namespace {

using namespace velmora;

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-dev playback update PROJECT JSON\n"
                 "       velmora-dev playback run --store FILE --project ID [--script STEPS] "
                 "[--fifo FIFO --monitor-wav OUT]\n"
                 "       velmora-dev playback player --store FILE --project ID "
                 "--media ID:Video|Audio[:OFFSET]... [--autoplay] [--script STEPS] "
                 "[--fifo FIFO --monitor-wav OUT]\n");
    return 2;
}

int run_playback(std::vector<std::string> args) {
    if (!args.empty() && (args[0] == "run" || args[0] == "player"))
        return dev::run_playback_actor(std::move(args));
    if (args.size() != 3 || args[0] != "update") return usage();
    auto message = service::from_json_text<app::PlaybackServiceMessage>(args[2]);
    if (!message.ok()) {
        std::printf("error: %s\n", message.error().message().c_str());
        return 1;
    }
    if (!message->is_update_playback()) {
        std::printf("error: a video packet queues no command\n");
        return 1;
    }
    auto command = playback_actor::playback_update_command(args[1], message->as_update_playback());
    std::printf("%s\n", service::to_json_text(command).c_str());
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND(
    "playback", "the playback and player actors on their real services; their queued commands",
    run_playback);
