#pragma once
// The import and recovery actors on a bench: the command sink in place of the command actor
// (with a store holding project `p` and its scene `s`), a task actor whose workers are real
// `velmora` processes, project `p`'s medias folder, seeded ids and a fixed wall clock.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_sink.hpp"
#include "process/main/runtime/actors/import/handle.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/app.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/model/scene.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::media_jobs_testing {

struct HarnessOptions {
    // The program the task workers run (`velmora service --service task_worker`).
    std::filesystem::path worker_program;
    // Where the task actor's socket goes; must exist.
    std::filesystem::path socket_dir;
    std::uint64_t seed = 1;
    double clock = 1700000000.5;
};

class MediaJobsHarness {
public:
    explicit MediaJobsHarness(HarnessOptions options);
    ~MediaJobsHarness();

    runtime::Runtime& rt() { return *rt_; }
    project_actor::testing::CommandSink& sink() { return *sink_; }
    task_actor::TaskActorHandle& tasks() { return *tasks_; }
    store::SeededStamps& stamps() { return stamps_; }

    // Project `p` with scene `s` (and `medias`) in the store; its medias folder `medias_dir`
    // known to the project handle when `open` (a closed project has none).
    void put_project(const std::filesystem::path& medias_dir, std::vector<store::Media> medias,
                     bool open = true);
    // Takes project `p` out of the project handles (as when it is closed).
    void close_project();

    import_actor::ImportActorHandle import_handle();

    // Returns once every command sent so far has been applied (a marker command follows them
    // through the queue).
    void settle();
    // The commands taken so far, and their tags, without the markers.
    std::vector<store::GenericCommand> commands();
    std::vector<std::string> tags();

    // A copy of the store's root as the commands applied so far have left it.
    store::Root root();

private:
    std::unique_ptr<runtime::Runtime> rt_;
    std::unique_ptr<project_actor::testing::CommandSink> sink_;
    std::optional<task_actor::TaskActorHandle> tasks_;
    std::shared_ptr<project_actor::ProjectHandles> projects_;
    store::SeededStamps stamps_;
    std::size_t settled_ = 0;
};

// Sorted compact JSON of a store value.
template <typename T>
std::string sorted_json(const T& value) {
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, value);
    return out;
}

}  // namespace velmora::media_jobs_testing
