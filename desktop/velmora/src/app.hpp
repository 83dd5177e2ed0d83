#pragma once

namespace velmora::app {

// The program entry: parses the command line and runs the chosen role. Returns the exit code.
int run(int argc, char** argv);

}  // namespace velmora::app
