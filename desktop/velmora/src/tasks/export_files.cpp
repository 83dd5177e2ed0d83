#include "tasks/export_files.hpp"

namespace velmora::tasks {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string RunFileNames::claim(const std::string& name) {
    if (taken_.insert(name).second) return name;
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    for (std::size_t n = 2;; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + extension;
        if (taken_.insert(candidate).second) return candidate;
    }
}

}  // namespace velmora::tasks
