#pragma once

// Reading the line-based fixtures of the model tests: tables of cases, one per line.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::model::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a fixture text without comments and blank lines, split at `separator` into at
// most `fields` fields (the last one keeps any further separators).
inline std::vector<std::vector<std::string>> split_rows(const std::string& text, char separator,
                                                        std::size_t fields) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> row;
        std::size_t start = 0;
        for (;;) {
            std::size_t at = line.find(separator, start);
            if (at == std::string::npos || row.size() + 1 == fields) {
                row.push_back(line.substr(start));
                break;
            }
            row.push_back(line.substr(start, at - start));
            start = at + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmora::model::testing
