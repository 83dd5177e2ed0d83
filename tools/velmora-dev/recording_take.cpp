// `velmora-dev recording take`: a take of the local capture actor with its real service.

#include <string>
#include <vector>

#include "output.hpp"

namespace velmora::dev {

int run_recording_take(std::vector<std::string>) {
    return print_error("recording take is not available yet");
}

}  // namespace velmora::dev
