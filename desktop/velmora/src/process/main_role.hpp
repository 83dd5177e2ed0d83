#pragma once

#include <optional>
#include <string>

#include "paths/ui_target.hpp"
#include "process/role.hpp"

namespace velmora::process {

// What the main role receives from the command line. At most one of project_path and
// deep_link is set.
struct MainOptions {
    std::optional<std::string> template_;  // `template`
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> tool;
    paths::UiTarget ui_target = paths::UiTarget::Bundled;
    bool create_if_not_exist = false;
    bool recorder = false;
    bool preview_first_take = false;
    friend bool operator==(const MainOptions&, const MainOptions&) = default;
};

// The main process: windows, web views and the actor runtime. Not available yet.
RoleResult run_main_process(const MainOptions& options);

}  // namespace velmora::process
