#pragma once

// The service processes a subcommand started: found among this process's children by a word
// of their command line (the service's name), so that a test can kill one.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::dev {

// A live child of this process with `word` as one of its arguments.
inline std::optional<pid_t> child_process_with_argument(std::string_view word) {
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent != self || state == 'Z') continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        for (std::size_t at = 0; at < args.size();) {
            std::size_t end = args.find('\0', at);
            if (end == std::string::npos) end = args.size();
            if (std::string_view(args).substr(at, end - at) == word)
                return static_cast<pid_t>(std::stoi(name));
            at = end + 1;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::dev
