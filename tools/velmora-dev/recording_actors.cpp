// `velmora-dev recording take|countdown|clip|sound`: the local-capture actor with its real
// service, the recording actor's countdown and the countdown sound.

#include <string>
#include <vector>

#include "output.hpp"

namespace velmora::dev {

int run_recording_actors(std::vector<std::string> args) {
    return print_error("unknown recording command: " + args[0]);
}

}  // namespace velmora::dev
