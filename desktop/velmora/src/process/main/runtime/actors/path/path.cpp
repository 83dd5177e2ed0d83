// The projects directory and unique bundle paths.

#include "process/main/runtime/actors/path/path.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "paths/paths.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"

namespace velmora::path_actor {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
    std::string out;
    model::DebugOut debug(out);
    model::write_debug_text(debug, paths::display(path));
    return out;
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<fs::path> projects_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / "Velmora Projects";
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return Err("Failed to obtain the home directory for the current user.");
    }
    return fs::path(found->pw_dir) / "Velmora Projects";
}

Result<fs::path> ensure_projects_directory_at(const fs::path& directory) {
    if (entry_exists(directory)) return directory;
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        return Err(Error::from_errno("Failed to create projects directory: " + quoted(directory),
                                     ec.value()));
    }
    return directory;
}

Result<fs::path> ensure_projects_directory() {
    fs::path directory = VELMORA_TRY(projects_directory());
    return ensure_projects_directory_at(directory);
}

Result<fs::path> create_unique_project_path(const fs::path& directory, std::string_view base_name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(base_name);
        if (attempt > 0) name += " " + std::to_string(attempt + 1);
        name += kBundleExtension;
        fs::path candidate = directory / name;
        if (!entry_exists(directory)) {
            std::error_code ec;
            fs::create_directories(directory, ec);
            if (ec) {
                return Err(Error::from_errno(
                    "Failed to create project directory: " + quoted(candidate), ec.value()));
            }
        }
        // One step: an existing entry makes mkdir fail, so the name is never shared.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        int err = errno;
        if (err != EEXIST) {
            return Err(
                Error::from_errno("Failed to create project directory: " + quoted(candidate), err));
        }
        log::info(kLogTarget, "Project file already exists, generating a new one: {}",
                  quoted(candidate));
    }
    return Err("Failed to generate a unique project path for: " + std::string(base_name));
}

Result<fs::path> generate_project_path(std::string_view base_name) {
    fs::path directory = VELMORA_TRY(ensure_projects_directory());
    return create_unique_project_path(directory, base_name);
}

}  // namespace velmora::path_actor
