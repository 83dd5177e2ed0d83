#pragma once

// What several of the app's tests need: command lines from a text, whole files, and a
// directory of their own.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test_support {

// "velmora" followed by the words of `line` (split at white space), as main would get them.
inline std::vector<std::string> split_args(const std::string& line) {
    std::vector<std::string> args{"velmora"};
    std::istringstream in(line);
    for (std::string word; in >> word;) args.push_back(word);
    return args;
}

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new empty directory /tmp/<prefix>-XXXXXX, or an empty path when none could be made.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
}

}  // namespace velmora::test_support
