#pragma once

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "process/main_role.hpp"
#include "process/role.hpp"

namespace velmora::app {

// The program entry of every process, whatever its role: reads the command line, starts
// logging, reads the execution scope and runs the role. Returns the exit code.
int run_program(std::vector<std::string> args);
int run(int argc, char** argv);

// The command line with its retry: when the arguments do not parse, the failure is dropped,
// "Injecting 'main' subcommand" goes to `out`, "main" is put in front of the arguments and
// they are parsed again. When that fails too, the parser's text goes to `out` (help, code 0)
// or `err` (an error, code 2) and the exit code is returned instead of a Cli.
std::variant<cli::Cli, int> read_command_line(std::vector<std::string> args, std::FILE* out,
                                              std::FILE* err);

// The name under which the process logs: "main", the service name, "log", ...
std::string process_name(const cli::Cli& cli);

// The main role's options: TARGET is a deep link when it begins with "velmora://" or
// "velmora-dev://" (exactly, case-sensitive), else a project path; `ui` absent or "bundled"
// is Bundled, "dev" is Dev, anything else fails with "Invalid ui target".
Result<process::MainOptions> main_options(const cli::Main& main);

// Runs the role that the command line chose.
process::RoleResult run_role(const cli::Cli& cli);

}  // namespace velmora::app
