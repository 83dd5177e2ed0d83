#include "app.hpp"

#include <cstdio>

namespace velmora::app {

int run(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("velmora: no role is available yet\n", stderr);
    return 1;
}

}  // namespace velmora::app
