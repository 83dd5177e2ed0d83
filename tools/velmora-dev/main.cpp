// velmora-dev: inspection commands for developers and tests, one subcommand per source file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "subcommand.hpp"

namespace velmora::dev {
namespace {

std::map<std::string, Subcommand>& registry() {
    static std::map<std::string, Subcommand> table;
    return table;
}

void print_usage(FILE* out) {
    std::fputs("usage: velmora-dev SUBCOMMAND [ARGS...]\n\nsubcommands:\n", out);
    for (const auto& [name, sub] : registry())
        std::fprintf(out, "  %-16s %s\n", name.c_str(), sub.summary);
}

}  // namespace

bool register_subcommand(Subcommand subcommand) {
    auto [it, inserted] = registry().emplace(subcommand.name, subcommand);
    if (!inserted) {
        std::fprintf(stderr, "velmora-dev: subcommand registered twice: %s\n", subcommand.name);
        std::abort();
    }
    return true;
}

}  // namespace velmora::dev

int main(int argc, char** argv) {
    using namespace velmora::dev;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    auto it = registry().find(argv[1]);
    if (it == registry().end()) {
        std::fprintf(stderr, "velmora-dev: unknown subcommand: %s\n\n", argv[1]);
        print_usage(stderr);
        return 2;
    }
    return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
