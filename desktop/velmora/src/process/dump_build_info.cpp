#include "process/dump_build_info.hpp"

#include <cstdio>

#include "velmora/execution_scope/environment.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::process {

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    json::append_string(out, text);
    return out;
}

std::string build_info_text(std::string_view path_value) {
    return "{\n  \"Path\": " + json_string(path_value) + "\n}\n";
}

RoleResult run_dump_build_info() {
    // The search path of programs is PATH on this platform; the output keeps its own key.
    std::optional<std::string> path = execution_scope::environment_text("PATH");
    if (!path) return Err("Failed to read the PATH environment variable (unset or not UTF-8)");
    std::string text = build_info_text(*path);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace velmora::process
