#pragma once

// What the export tasks share about the files they write: debug forms of paths and names, and
// the names already written in one run.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::tasks {

// In double quotes, backslashes and quotes escaped.
std::string debug_quoted(std::string_view text);
// None, or Some("text").
std::string debug_optional(const std::optional<std::string>& text);

// The file names of one export run: a name already taken gets "_2", "_3", … before its
// extension, so no file of the run overwrites another.
class RunFileNames {
public:
    std::string claim(const std::string& name);

private:
    std::set<std::string> taken_;
};

}  // namespace velmora::tasks
