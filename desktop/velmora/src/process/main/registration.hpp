#pragma once
// Registers the running executable with the desktop as the handler of the URL scheme
// (`velmora`, `velmora-dev` in the dev scope) and of project files (`*.vlproj`), in the user's
// XDG data and config homes. Every start rewrites what differs; an unchanged file is left alone.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/execution_scope/execution_scope.hpp"

namespace velmora::registration {

namespace fs = std::filesystem;

inline constexpr std::string_view kProjectMimeType = "application/x-velmora-project";

struct RegistrationPaths {
    fs::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
    fs::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
    fs::path executable;   // the running executable
};

// Rebuilds the MIME database below `mime_dir`; by default `update-mime-database <mime_dir>`.
using MimeDatabaseUpdate = std::function<Status(const fs::path& mime_dir)>;
Status run_update_mime_database(const fs::path& mime_dir);

// The XDG homes from the environment and /proc/self/exe.
Result<RegistrationPaths> default_registration_paths();

// The executable as a quoted argument of a desktop entry's Exec key: backslash, double quote,
// backquote and dollar escaped inside the quotes, every backslash escaped again for the string
// value, and `%` doubled. A path with a line break cannot be written: "Executable path cannot be
// registered: " and the path.
Result<std::string> desktop_exec_argument(const fs::path& executable);

// `text` with our defaults set in its `[Default Applications]` group (added at the end when
// missing); every other line stays as it was.
std::string with_default_applications(std::string_view text, std::string_view protocol);

// The 256 x 256 application icon as PNG, drawn by the program itself.
std::string application_icon_png();

// Writes `contents` to `path` through a temporary file and a rename, only when the file does not
// already hold exactly that text; creates missing parents. True when it wrote.
Result<bool> write_file_if_changed(const fs::path& path, std::string_view contents);

// The whole registration, stopping at the first failure: the scheme's desktop entry and the
// icon; the MIME package (and the database, only when the package changed); the file icon from
// `resources/file-icon.png` beside the executable, when present; the project desktop entry; the
// defaults in `mimeapps.list`.
Status register_file_and_protocol(
    const RegistrationPaths& paths, execution_scope::ExecutionScope scope,
    const MimeDatabaseUpdate& update_mime_database = run_update_mime_database);
// With the default paths and the process's scope.
Status register_file_and_protocol();

}  // namespace velmora::registration
