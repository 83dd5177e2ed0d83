#pragma once

// Standard output and usage for inspection subcommands: one result per line on standard
// output, the usage text on standard error with exit code 2, "error: <text>" on standard error
// with exit code 1.

#include <cstdio>
#include <string>

namespace velmora::dev {

inline int print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

inline int print_usage(const char* usage) {
    std::fputs(usage, stderr);
    return 2;
}

inline int print_error(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

}  // namespace velmora::dev
