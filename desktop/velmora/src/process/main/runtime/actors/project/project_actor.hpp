#pragma once
// The project actor: owns the open projects of the main process (one `ProjectHandle` each),
// marks them dirty from the store's update broadcast, saves them every 5 seconds and serves the
// project requests of other actors. It changes the store only by sending commands.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sqlite_manager/database.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::project_actor {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::project";
inline constexpr std::size_t kRequestCapacity = 32;
inline constexpr auto kAutoSavePeriod = std::chrono::seconds(5);

// The resources of one open project.
struct ProjectHandle {
    fs::path root;
    fs::path project_file;
    fs::path medias_dir;
    sqlite_manager::DatabasePool database;
    bool dirty = false;
};

using ProjectHandleMap = std::unordered_map<std::string, ProjectHandle>;
using ProjectHandles = runtime::RwLock<ProjectHandleMap>;

struct OpenedProject {
    std::string id;
    std::string name;
    fs::path bundle_path;
    fs::path medias_path;
    friend bool operator==(const OpenedProject&, const OpenedProject&) = default;
};
// `OpenedProject { id: "…", name: "…", bundle_path: "…", medias_path: "…" }`
std::string debug_text(const OpenedProject& project);

template <typename T>
using Reply = runtime::OneshotSender<Result<T>>;

struct CreateProject {
    std::optional<std::string> template_name;
    Reply<OpenedProject> reply;
};
struct OpenProject {
    fs::path project_path;
    // Absent: the project must exist. Present: a missing project is created from the named
    // template ("empty" when the inner name is absent).
    std::optional<std::optional<std::string>> create_from_template;
    Reply<OpenedProject> reply;
};
struct DuplicateProject {
    std::optional<fs::path> project_path;
    std::optional<std::string> project_id;
    Reply<OpenedProject> reply;
};
struct DeleteProject {
    std::optional<std::string> project_id;
    std::optional<fs::path> project_path;
    Reply<void> reply;
};
struct DeleteProjectMedias {
    std::string project_id;
    Reply<void> reply;
};
struct SaveProject {
    std::string project_id;
};
struct RenameProjectParams {
    std::optional<fs::path> project_path;
    std::optional<std::string> project_id;
    std::string new_name;
};
// `RenameProjectParams { project_path: Some("…"), project_id: None, new_name: "…" }`
std::string debug_text(const RenameProjectParams& params);
struct RenameProject {
    RenameProjectParams params;
    Reply<OpenedProject> reply;
};
struct CloseProject {
    std::string project_id;
    Reply<void> reply;
};
struct RefreshRecentProjects {};

using ProjectActorRequest =
    std::variant<CreateProject, OpenProject, DuplicateProject, DeleteProject, DeleteProjectMedias,
                 SaveProject, RenameProject, CloseProject, RefreshRecentProjects>;

// Where the projects live: `$HOME/Velmora Projects` in the application, any directory in tests.
struct PathService {
    fs::path projects_dir;
};
// `$HOME`, else the password database's home directory, joined with "Velmora Projects".
Result<fs::path> default_projects_directory();
Result<fs::path> ensure_projects_directory(const PathService& paths);
// Creates and returns the first free bundle `<base>.vlprojbundle`, `<base> 2.vlprojbundle`, ...
// up to 100. Each candidate is made with a plain mkdir, so two creators never share one.
Result<fs::path> unique_project_path(const fs::path& parent, std::string_view base_name);
Result<fs::path> generate_project_path(const PathService& paths, std::string_view base_name);

// Every directory with the extension `vlprojbundle` below `dir` with its modification time.
// Directory links are never entered; an unlistable subdirectory is logged and skipped; only
// `dir` itself failing fails the walk.
Status collect_project_bundles(const fs::path& dir,
                               std::vector<std::pair<fs::path, struct timespec>>& out);

// Templates: "empty" and "example" give the same untitled project with three capture slots.
Result<store::Project> project_from_template(std::string_view name);
store::Project empty_project();

// The local date and time of a new project's bundle name ("%Y-%m-%d %H-%M-%S").
using LocalTimeSource = std::function<std::tm()>;
std::tm system_local_time();
std::string format_bundle_time(const std::tm& time);

// Sends a failure to the crash-reporting service with a message.
using ReportHook = std::function<void(const Error& error, std::string_view message)>;

struct ProjectActorContext {
    runtime::Sender<store::GenericCommand> command_sender;
    runtime::Sender<ProjectActorRequest> request_sender;
    store::StoreView store_view;
    PathService path_service;
    std::shared_ptr<ProjectHandles> project_handles;
    runtime::Clock* clock = &runtime::steady_clock();
    LocalTimeSource local_time = system_local_time;
    ReportHook report = [](const Error&, std::string_view) {};
};

// What other actors hold of the project actor.
class ProjectActorHandle {
public:
    ProjectActorHandle(runtime::Sender<ProjectActorRequest> request_sender,
                       std::shared_ptr<ProjectHandles> project_handles)
        : request_sender_(std::move(request_sender)),
          project_handles_(std::move(project_handles)) {}

    // A closed queue fails create, open, duplicate and close with "Failed to send request to
    // project actor: channel closed", the others with "channel closed" alone.
    runtime::Task<Result<OpenedProject>> create_project_via_actor(
        std::optional<std::string> template_name);
    runtime::Task<Result<OpenedProject>> open_project_via_actor(
        fs::path project_path, std::optional<std::optional<std::string>> create_from_template);
    runtime::Task<Result<OpenedProject>> duplicate_project_via_actor(
        std::optional<fs::path> project_path, std::optional<std::string> project_id);
    runtime::Task<Status> close_project_via_actor(std::string project_id);
    runtime::Task<Status> delete_project_via_actor(std::optional<std::string> project_id,
                                                   std::optional<fs::path> project_path);
    runtime::Task<Status> delete_project_medias_via_actor(std::string project_id);
    runtime::Task<Result<OpenedProject>> rename_project_via_actor(RenameProjectParams params);
    // Queues a refresh of the recent-projects list and returns before it runs.
    runtime::Task<Status> post_project_actor_request();
    // Closes every open project; every one is tried, the first error is returned and the others
    // are logged.
    runtime::Task<Status> close_all_projects_via_actor();
    // The medias directory of an open project, read from the map beside the actor; "Project not
    // found" for an id without a handle.
    runtime::Task<Result<fs::path>> project_medias_dir(std::string project_id);
    runtime::Task<std::vector<std::string>> open_project_ids();

    const std::shared_ptr<ProjectHandles>& project_handles() const { return project_handles_; }

private:
    template <typename T, typename Make>
    runtime::Task<Result<T>> ask(Make make, bool send_error_context);

    runtime::Sender<ProjectActorRequest> request_sender_;
    std::shared_ptr<ProjectHandles> project_handles_;
};

struct ProjectActorOptions {
    PathService path_service;
    runtime::Clock* clock = &runtime::steady_clock();
    LocalTimeSource local_time = system_local_time;
    ReportHook report = [](const Error&, std::string_view) {};
};

struct ProjectActor {
    ProjectActorHandle handle;
    runtime::JoinHandle<void> join;
};

// Subscribes to the manager's updates at once (so nothing sent after this call is missed) and
// starts the actor on `executor`. On `shutdown` (and when the broadcast closes) the actor saves
// every dirty project and ends.
ProjectActor create_project_actor(runtime::Executor executor,
                                  runtime::Sender<store::GenericCommand> command_sender,
                                  const store::StoreManager& store, ProjectActorOptions options,
                                  runtime::CancellationToken shutdown);

// The pieces, for tests and tools.
runtime::Task<void> run_project_actor(ProjectActorContext context,
                                      runtime::Receiver<ProjectActorRequest> requests,
                                      store::StoreUpdateReceiver updates,
                                      runtime::CancellationToken shutdown);
// One auto-save tick: posts `SaveProject` for every dirty project whose save is not already in
// `queued`, without ever waiting for room in the actor's own queue. When the queue is full the
// rest stay dirty for the next tick.
runtime::Task<void> post_auto_saves(ProjectActorContext& context,
                                    std::unordered_set<std::string>& queued);
runtime::Task<Status> handle_project_request(ProjectActorContext& context,
                                             ProjectActorRequest request);
runtime::Task<Status> save_project(ProjectActorContext& context, std::string project_id);
runtime::Task<Status> close_project(ProjectActorContext& context, std::string project_id);
runtime::Task<Result<OpenedProject>> open_project(
    ProjectActorContext& context, fs::path project_path,
    std::optional<std::optional<std::string>> create_from_template);

// The project ids a patch record list marks dirty, each once, in first-seen order.
std::vector<std::string> dirty_project_ids(const std::vector<store::GenericPatchRecord>& records);

}  // namespace velmora::project_actor
