#pragma once

// The inspection tool `velmora-dev`: one source file per subcommand. A subcommand registers
// itself at static initialisation:
//
//   static int run_store(std::vector<std::string> args) { ... }
//   VELMORA_DEV_SUBCOMMAND("store", "order keys, scene names, layout keys", run_store);
//
// `args` holds the words after the subcommand's name. The return value is the exit code. A
// subcommand that needs libraries names them in `<name>.cmake` beside its source:
//
//   target_link_libraries(velmora-dev PRIVATE velmora-store-core)

#include <string>
#include <vector>

namespace velmora::dev {

using SubcommandMain = int (*)(std::vector<std::string> args);

struct Subcommand {
    const char* name;
    const char* summary;
    SubcommandMain run;
};

bool register_subcommand(Subcommand subcommand);

}  // namespace velmora::dev

#define VELMORA_DEV_CONCAT_INNER(a, b) a##b
#define VELMORA_DEV_CONCAT(a, b) VELMORA_DEV_CONCAT_INNER(a, b)
#define VELMORA_DEV_SUBCOMMAND(name, summary, fn)                             \
    static const bool VELMORA_DEV_CONCAT(velmora_dev_registered_, __LINE__) = \
        ::velmora::dev::register_subcommand(::velmora::dev::Subcommand{name, summary, fn})
