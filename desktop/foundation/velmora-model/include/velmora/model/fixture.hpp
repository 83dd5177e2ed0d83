#pragma once

// Reading the line-based fixtures of the model tests (tables of cases, one per line), and the
// checks that every generated model's JSON tests run over their golden texts and read cases.

#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/value.hpp"
#include "velmora/model/model.hpp"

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

// A fixture of a test target: `tests_dir` is the target's VELMORA_TEST_DIR, the fixtures live in
// its fixtures/.
inline std::string fixture_text(const std::string& tests_dir, const std::string& name) {
    return read_file(tests_dir + "/fixtures/" + name);
}

inline std::vector<std::vector<std::string>> fixture_rows(const std::string& tests_dir,
                                                          const std::string& name, char separator,
                                                          std::size_t fields) {
    return split_rows(fixture_text(tests_dir, name), separator, fields);
}

// Text, value tree and buffered: the read paths every JSON text goes through.
inline constexpr ReadPath kReadPaths[] = {ReadPath::Text, ReadPath::Value, ReadPath::Buffered};

// The path a read case names: "text", "value", "buffered", anything else the type-erased path.
inline ReadPath read_path_named(std::string_view name) {
    return name == "text"       ? ReadPath::Text
           : name == "value"    ? ReadPath::Value
           : name == "buffered" ? ReadPath::Buffered
                                : ReadPath::Erased;
}

// Runs `check(type, row, failures)` on every case row that has `fields` fields and names an
// existing type first; a row that does not is a failure itself. Returns the failures, one line
// each (empty when all hold).
template <typename Check>
std::string check_rows(std::span<const TypeInfo* const> types,
                       const std::vector<std::vector<std::string>>& rows, std::size_t fields,
                       Check check) {
    std::string failures;
    for (const auto& row : rows) {
        if (row.size() != fields) {
            failures += "a row of " + std::to_string(row.size()) + " fields, not " +
                        std::to_string(fields) + "\n";
        } else if (const TypeInfo* t = find_type(types, row[0])) {
            check(*t, row, failures);
        } else {
            failures += "no type " + row[0] + "\n";
        }
    }
    return failures;
}

// Golden rows (type, text): the text must read on every path and write back byte for byte in
// the declared style, and its byte-sorted form must be what a value tree of the same text
// prints.
inline std::string check_golden_rows(std::span<const TypeInfo* const> types,
                                     const std::vector<std::vector<std::string>>& rows) {
    return check_rows(
        types, rows, 2, [](const TypeInfo& t, const auto& row, std::string& failures) {
            for (ReadPath path : kReadPaths) {
                const std::string where = row[0] + " " + row[1] + " path " +
                                          std::to_string(static_cast<int>(path)) + ": ";
                auto back = t.ops->rewrite(row[1], path, WriteStyle::Declared);
                if (!back) {
                    failures += where + back.error().message() + "\n";
                } else if (*back != row[1]) {
                    failures += where + "wrote " + *back + "\n";
                }
                auto sorted = t.ops->rewrite(row[1], path, WriteStyle::Sorted);
                auto tree = json::parse(row[1]);
                if (!sorted || !tree) {
                    failures += where + "no sorted form\n";
                } else if (*sorted != tree->to_text()) {
                    failures += where + "sorted " + *sorted + "\n";
                }
            }
        });
}

// Read cases (type, path, text, expected): the debug text of the value read on that path (see
// read_path_named), or the exact error text.
inline std::string check_read_rows(std::span<const TypeInfo* const> types,
                                   const std::vector<std::vector<std::string>>& rows) {
    return check_rows(
        types, rows, 4, [](const TypeInfo& t, const auto& row, std::string& failures) {
            auto result = t.ops->read_debug(row[2], read_path_named(row[1]));
            const std::string got = result ? *result : result.error().message();
            if (got != row[3])
                failures += row[0] + " " + row[1] + " " + row[2] + ": got " + got + "\n";
        });
}

}  // namespace velmora::model::testing
