#pragma once
// Shared pieces of the media and source actor tests: a temporary directory, a store with one
// project `p`, and commands as sorted JSON.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_sink.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::media_test {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-media-actors-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path file(const std::string& name, const std::string& content = "x") const {
        fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path path;
};

inline std::string sorted_json(const store::GenericCommand& command) {
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, command);
    return out;
}

// Puts a project `project_id` holding `medias` into the store behind `manager`.
inline void put_project(runtime::Runtime& rt, store::StoreManager& manager,
                        const std::string& project_id, std::vector<store::Media> medias,
                        std::function<void(store::Project&)> more = {}) {
    auto view = manager.clone_store_view();
    auto guard = view.lock().blocking_write();
    store::Project project = store::new_default_project();
    project.id = project_id;
    for (auto& m : medias) project.medias.insert_or_assign(m.id, m);
    if (more) more(project);
    guard->root.projects.insert_or_assign(project_id, std::move(project));
    (void)rt;
}

inline store::Media media(const std::string& id, store::MediaStatus status,
                          std::optional<std::string> location = std::nullopt) {
    store::Media m;
    m.id = id;
    m.status = std::move(status);
    m.location = std::move(location);
    return m;
}

}  // namespace velmora::media_test
