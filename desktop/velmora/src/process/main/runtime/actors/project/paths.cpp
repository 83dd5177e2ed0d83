// The projects directory, unique bundle paths, the bundle walk, templates and local time.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/path/path.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/base/uuid.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/sequence.hpp"

namespace velmora::project_actor {

Result<fs::path> default_projects_directory() {
    return path_actor::projects_directory();
}

Result<fs::path> ensure_projects_directory(const PathService& paths) {
    return path_actor::ensure_projects_directory_at(paths.projects_dir);
}

Result<fs::path> unique_project_path(const fs::path& parent, std::string_view base_name) {
    return path_actor::create_unique_project_path(parent, base_name);
}

Result<fs::path> generate_project_path(const PathService& paths, std::string_view base_name) {
    fs::path dir = VELMORA_TRY(ensure_projects_directory(paths));
    return unique_project_path(dir, base_name);
}

namespace {
Status walk_bundles(const fs::path& dir, bool top,
                    std::vector<std::pair<fs::path, struct timespec>>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (top) return Err(Error::from_errno("Failed to list " + paths::display(dir), ec.value()));
        log::warn(kLogTarget, "Skipping unlistable directory {}: {}", paths::display(dir),
                  ec.message());
        return {};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        struct stat st {};
        // lstat: a directory link is never entered, so a link loop cannot hold the walk.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (path.extension() == ".vlprojbundle") out.emplace_back(path, st.st_mtim);
        TRY(walk_bundles(path, false, out));
    }
    if (ec) {
        if (top) return Err(Error::from_errno("Failed to list " + paths::display(dir), ec.value()));
        log::warn(kLogTarget, "Skipping unreadable directory {}: {}", paths::display(dir),
                  ec.message());
    }
    return {};
}
}  // namespace

Status collect_project_bundles(const fs::path& dir,
                               std::vector<std::pair<fs::path, struct timespec>>& out) {
    return walk_bundles(dir, true, out);
}

store::Project empty_project() {
    store::Project project = store::new_default_project();
    project.id = uuid_v4();
    project.name = "Untitled";
    store::LSeq key = store::first_key();
    project.sources.clear();
    struct Slot {
        const char* name;
        store::SourceKind kind;
    };
    const Slot slots[] = {
        {"Camera", store::SourceKind::make_camera({})},
        {"Microphone", store::SourceKind::make_microphone({})},
        {"Screen", store::SourceKind::make_screen({false})},
    };
    for (const Slot& slot : slots) {
        store::ProjectSource source{};
        source.id = uuid_v4();
        // Three keys after a fresh first key cannot run out.
        source.seq = *store::advance(key);
        source.name = slot.name;
        source.kind = slot.kind;
        source.enabled = true;
        std::string id = source.id;
        project.sources.emplace(std::move(id), std::move(source));
    }
    return project;
}

Result<store::Project> project_from_template(std::string_view name) {
    if (name == "empty") return empty_project();
    if (name == "example") {
        store::Project project = empty_project();
        project.scenes.clear();
        return project;
    }
    return Err("Unknown project template: " + std::string(name));
}

std::tm system_local_time() {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
}

std::string format_bundle_time(const std::tm& time) {
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H-%M-%S", &time);
    return std::string(buffer, n);
}

}  // namespace velmora::project_actor
