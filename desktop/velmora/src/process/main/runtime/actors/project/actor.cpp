// The actor loop, its request handlers and the handle's operations.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "util/directory.hpp"
#include "velmora/base/uuid.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store_persistence/project.hpp"

namespace velmora::project_actor {

using runtime::Task;
using store::CommandKind;
using store::GenericCommand;
using store::Scope;

namespace {

std::string quoted(const fs::path& path) {
    std::string out;
    model::DebugOut debug(out);
    model::write_debug_text(debug, paths::display(path));
    return out;
}

std::string optional_debug(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(";
    model::DebugOut debug(out);
    model::write_debug_text(debug, *text);
    return out + ")";
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs file-system work on the run time's blocking pool while the actor's task waits.
template <typename F>
Task<std::invoke_result_t<F&>> blocking(F work) {
    auto job = runtime::spawn_blocking(std::move(work));
    auto joined = co_await std::move(job);
    if (!joined.ok()) co_return Err(std::move(joined).error());
    co_return std::move(*joined);
}

GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt) {
    return GenericCommand{std::move(kind), std::move(scope), {}, {}, {}};
}

Scope project_scope(const std::string& id) {
    return Scope::make_project({id});
}

Task<Status> send(ProjectActorContext& context, GenericCommand cmd) {
    auto sending = context.command_sender.send(std::move(cmd));
    Status sent = co_await std::move(sending);
    co_return sent;
}

Task<Status> update_storage_status(ProjectActorContext& context, const std::string& id,
                                   store::ProjectStorageStatus status) {
    CO_RETURN(send(context, command(CommandKind::make_project_storage_status_update({status}),
                                    project_scope(id))));
}

// --- Handle operations --------------------------------------------------------------------

enum class OpenHandleFailure { ProjectNotFound, MalformedProject, Other };
struct OpenHandleError {
    OpenHandleFailure kind;
    Error error;
};

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What makes a path a project bundle: the database and the medias directory inside it, and
// neither the bundle nor its medias a link (removing or copying through a link would reach
// whatever it points to). Checked before anything is read, created, moved or removed.
std::optional<OpenHandleError> check_bundle(const fs::path& root) {
    fs::path project_file = root / std::string(store_persistence::kProjectDatabaseFileName);
    if (!path_exists(root) || !path_exists(project_file)) {
        return OpenHandleError{OpenHandleFailure::ProjectNotFound,
                               Error("Project path does not exist")};
    }
    fs::path bundle = root;
    while (!bundle.has_filename() && bundle.has_relative_path()) bundle = bundle.parent_path();
    if (is_link(bundle)) {
        return OpenHandleError{
            OpenHandleFailure::MalformedProject,
            Error("Project file is malformed: Project bundle is a link: " + quoted(root))};
    }
    fs::path medias = root / "medias";
    if (!path_exists(medias)) {
        return OpenHandleError{
            OpenHandleFailure::MalformedProject,
            Error("Project file is malformed: Project medias directory does not exist: " +
                  quoted(medias))};
    }
    if (is_link(medias)) {
        return OpenHandleError{
            OpenHandleFailure::MalformedProject,
            Error("Project file is malformed: Project medias directory is a link: " +
                  quoted(medias))};
    }
    return std::nullopt;
}

Task<std::variant<ProjectHandle, OpenHandleError>> open_project_handle(fs::path root) {
    if (auto refused = check_bundle(root)) co_return std::move(*refused);
    fs::path project_file = root / std::string(store_persistence::kProjectDatabaseFileName);
    fs::path medias = root / "medias";
    auto opening = store_persistence::open_project_database(project_file);
    auto pool = co_await std::move(opening);
    if (!pool.ok()) co_return OpenHandleError{OpenHandleFailure::Other, std::move(pool).error()};
    co_return ProjectHandle{root, project_file, medias, std::move(*pool), false};
}

Task<Result<ProjectHandle>> create_project_handle(fs::path root) {
    fs::path project_file = root / std::string(store_persistence::kProjectDatabaseFileName);
    if (path_exists(project_file)) co_return Err("Project already exists");
    if (!path_exists(root)) co_return Err("Project root directory does not exist: " + quoted(root));
    fs::path medias = root / "medias";
    std::error_code ec;
    fs::create_directories(medias, ec);
    if (ec) {
        co_return Err(Error::from_errno(
            "Failed to create project medias directory: " + quoted(medias), ec.value()));
    }
    auto opening = store_persistence::open_project_database(project_file);
    auto pool = co_await std::move(opening);
    if (!pool.ok()) co_return Err(std::move(pool).error());
    co_return ProjectHandle{root, project_file, medias, std::move(*pool), false};
}

Task<Result<store::Project>> load_project_from_handle(const ProjectHandle& handle) {
    auto acquiring = sqlite_manager::acquire_database_connection(handle.database);
    auto tx = co_await std::move(acquiring);
    if (!tx.ok()) co_return Err(std::move(tx).error());
    auto loading = store_persistence::load_project_from_database(*tx);
    auto project = co_await std::move(loading);
    co_return project;
}

Task<Status> save_project_to_handle(ProjectHandle& handle, store::Project project) {
    auto saving = store_persistence::save_project_to_database(handle.database, std::move(project));
    Status saved = co_await std::move(saving);
    if (saved.ok()) handle.dirty = false;
    co_return saved;
}

// Registers the handle and tells the store about the project.
Task<Result<OpenedProject>> register_project(ProjectActorContext& context, ProjectHandle handle,
                                             store::Project project, fs::path bundle_path) {
    OpenedProject opened{project.id, project.name, std::move(bundle_path), handle.medias_dir};
    {
        auto guard = co_await context.project_handles->write();
        (*guard).insert_or_assign(project.id, std::move(handle));
    }
    CO_CHECK(send(context, command(CommandKind::make_project_create({std::move(project)}))));
    co_return opened;
}

// The bundle a request names: its path when given, else the root of the open project with its id.
Task<Result<fs::path>> requested_bundle(ProjectActorContext& context,
                                        const std::optional<fs::path>& project_path,
                                        const std::optional<std::string>& project_id) {
    if (project_path) co_return *project_path;
    if (!project_id) co_return Err("Either project path or project id must be provided");
    auto guard = co_await context.project_handles->read();
    auto it = (*guard).find(*project_id);
    if (it == (*guard).end()) co_return Err("Project with id " + *project_id + " not found");
    co_return it->second.root;
}

// --- Loading sessions ----------------------------------------------------------------------

template <typename T>
Task<Status> deliver(Reply<T>& reply, Result<T> value) {
    bool failed = !value.ok();
    std::string shown;
    if constexpr (std::is_same_v<T, OpenedProject>) {
        shown =
            failed ? "Err(" + value.error().full_text() + ")" : "Ok(" + debug_text(*value) + ")";
    } else {
        shown = failed ? "Err(" + value.error().full_text() + ")" : "Ok(())";
    }
    if (reply.send(std::move(value)).ok()) co_return Status{};
    co_return Err(failed ? "Failed to send reply to project actor " + shown
                         : "Failed to send reply to project actor: " + shown);
}

template <typename Operation>
Task<Status> in_loading_session(ProjectActorContext& context, std::string message,
                                std::string report_message, Reply<OpenedProject>& reply,
                                Operation operation) {
    std::string session = uuid_v4();
    store::ProjectLoadingSession created{
        session, store::ProjectLoadingSessionStatus::make_loading({std::nullopt, message})};
    CO_CHECK(send(context, command(CommandKind::make_project_loading_session_create({created}))));
    Scope scope = Scope::make_project_loading_session({session});
    auto running = operation();
    Result<OpenedProject> result = co_await std::move(running);
    if (result.ok()) {
        CO_CHECK(
            send(context, command(CommandKind::make_project_loading_session_close({}), scope)));
        CO_RETURN(deliver(reply, std::move(result)));
    }
    Error error = std::move(result).error();
    CO_CHECK(send(context,
                  command(CommandKind::make_project_loading_session_status_update(
                              {store::ProjectLoadingSessionStatus::make_error({error.message()})}),
                          scope)));
    context.report(error, report_message);
    CO_CHECK(deliver(reply, Result<OpenedProject>(Err(report_message + ": " + error.full_text()))));
    co_return Err(std::move(error));
}

// --- Requests ------------------------------------------------------------------------------

Task<Result<OpenedProject>> create_new_project(ProjectActorContext& context,
                                               std::optional<std::string> template_name) {
    log::info(kLogTarget, "Creating new project from template {}", optional_debug(template_name));
    CO_TRY(project, project_from_template(template_name.value_or("empty")));
    CO_TRY(bundle,
           generate_project_path(context.path_service, format_bundle_time(context.local_time())));
    CO_TRY(handle, create_project_handle(bundle));
    CO_CHECK(save_project_to_handle(handle, project));
    CO_RETURN(register_project(context, std::move(handle), std::move(project), bundle));
}

Task<Status> delete_project(ProjectActorContext& context, DeleteProject& request) {
    if (request.project_id) {
        CO_CHECK(send(context, command(CommandKind::make_project_closing_update({true}),
                                       project_scope(*request.project_id))));
    }
    auto run = [&]() -> Task<Status> {
        CO_TRY(path, requested_bundle(context, request.project_path, request.project_id));
        log::info(kLogTarget, "Deleting project from path: {}", paths::display(path));
        auto opening = open_project_handle(path);
        auto opened = co_await std::move(opening);
        if (auto* failure = std::get_if<OpenHandleError>(&opened)) {
            if (failure->kind == OpenHandleFailure::ProjectNotFound) {
                co_return Err("unable to delete project, project not found in path: " +
                              paths::display(path));
            }
            co_return Err(std::move(failure->error));
        }
        std::string id;
        {
            CO_TRY(project, load_project_from_handle(std::get<ProjectHandle>(opened)));
            id = project.id;
        }
        opened = OpenHandleError{};
        {
            auto guard = co_await context.project_handles->write();
            if ((*guard).erase(id) > 0) {
                CO_CHECK(
                    send(context, command(CommandKind::make_project_close({}), project_scope(id))));
            }
        }
        log::info(kLogTarget, "Deleting project files...");
        auto removing = blocking([path]() -> Status {
            std::error_code ec;
            // The database goes first: a deletion cut short leaves no bundle that opens with
            // its media missing.
            fs::path project_file = path / std::string(store_persistence::kProjectDatabaseFileName);
            if (!fs::remove(project_file, ec) && ec) {
                return Err(Error::from_errno("Failed to remove " + paths::display(project_file),
                                             ec.value()));
            }
            fs::remove_all(path, ec);
            if (ec)
                return Err(
                    Error::from_errno("Failed to remove " + paths::display(path), ec.value()));
            return {};
        });
        CO_CHECK(std::move(removing));
        CO_RETURN(send(context, command(CommandKind::make_project_delete({}), project_scope(id))));
    };
    auto running = run();
    Status done = co_await std::move(running);
    if (done.ok()) {
        CO_RETURN(deliver(request.reply, Status{}));
    }
    context.report(done.error(), "Failed to delete project");
    CO_RETURN(deliver(request.reply,
                      Status(Err("Failed to delete project: " + done.error().full_text()))));
}

Task<Status> delete_project_medias(ProjectActorContext& context, DeleteProjectMedias& request) {
    auto run = [&]() -> Task<Status> {
        fs::path medias;
        {
            auto guard = co_await context.project_handles->read();
            auto it = (*guard).find(request.project_id);
            if (it == (*guard).end()) {
                co_return Err("Project handle not found for project: " + request.project_id);
            }
            medias = it->second.medias_dir;
        }
        log::info(kLogTarget, "Deleting project medias from path: {}", paths::display(medias));
        auto removing = blocking([medias]() -> Status {
            std::error_code ec;
            fs::directory_iterator it(medias, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const fs::path& path = it->path();
                log::info(kLogTarget, "Deleting media: {}", paths::display(path));
                // Only files go; subdirectories, dangling links and other entries stay.
                std::error_code kind_ec;
                if (!fs::is_regular_file(path, kind_ec)) continue;
                if (!fs::remove(path, ec) && ec) break;
            }
            if (ec) {
                return Err(Error::from_errno("Failed to delete media in " + paths::display(medias),
                                             ec.value()));
            }
            return {};
        });
        co_return co_await std::move(removing);
    };
    auto running = run();
    Status done = co_await std::move(running);
    if (!done.ok()) context.report(done.error(), "Failed to delete project medias");
    CO_RETURN(deliver(request.reply, std::move(done)));
}

// Copies the regular files of one medias directory into another, one after the other.
Status copy_medias(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code kind_ec;
        // Links are not followed: a link in a bundle could point anywhere.
        if (!fs::is_regular_file(fs::symlink_status(path, kind_ec))) continue;
        if (!path.has_filename()) {
            log::warn(kLogTarget, "Media has no name: {}", paths::display(path));
            continue;
        }
        fs::path destination = to / paths::display(path.filename());
        log::info(kLogTarget, "Copying media: {} -> {}", paths::display(path),
                  paths::display(destination));
        std::error_code copy_ec;
        fs::copy_file(path, destination, copy_ec);
        if (copy_ec) {
            return Err(
                Error::from_errno("Failed to copy media " + paths::display(path), copy_ec.value()));
        }
    }
    if (ec) {
        return Err(
            Error::from_errno("Failed to list project medias " + paths::display(from), ec.value()));
    }
    return {};
}

Task<Result<OpenedProject>> duplicate_project(ProjectActorContext& context,
                                              std::optional<fs::path> project_path,
                                              std::optional<std::string> project_id) {
    CO_TRY(source, requested_bundle(context, project_path, project_id));
    log::info(kLogTarget, "Duplicating project from path: {}", paths::display(source));
    auto opening = open_project_handle(source);
    auto opened = co_await std::move(opening);
    if (auto* failure = std::get_if<OpenHandleError>(&opened)) {
        co_return Err(std::move(failure->error));
    }
    const ProjectHandle& source_handle = std::get<ProjectHandle>(opened);
    CO_TRY(copy, load_project_from_handle(source_handle));
    copy.id = uuid_v4();
    copy.name = "Copy of " + copy.name;
    CO_TRY(bundle,
           generate_project_path(context.path_service, format_bundle_time(context.local_time())));
    log::info(kLogTarget, "Duplicating project {} to path: {}", paths::display(source),
              paths::display(bundle));
    // The copy is made under a temporary name beside the bundle (one the recent projects walk
    // does not take for a bundle) and renamed into place when complete: a copy cut short never
    // appears as a project. What a failure leaves is removed.
    std::string staging_name = "." + paths::display(bundle.filename()) + ".partial-XXXXXX";
    fs::path staging_template = bundle.parent_path() / staging_name;
    std::string staging_text = staging_template.string();
    if (::mkdtemp(staging_text.data()) == nullptr) {
        int err = errno;
        std::error_code ec;
        fs::remove(bundle, ec);
        co_return Err(Error::from_errno(
            "Failed to create project directory: " + paths::display(staging_template), err));
    }
    fs::path staging(staging_text);
    auto staged = [&]() -> Task<Status> {
        CO_TRY(handle, create_project_handle(staging));
        CO_CHECK(save_project_to_handle(handle, copy));
        log::info(kLogTarget, "Copying medias to duplicate project...");
        auto copying = blocking([from = source_handle.medias_dir, to = handle.medias_dir] {
            return copy_medias(from, to);
        });
        CO_CHECK(std::move(copying));
        co_return Status{};
    };
    auto staging_run = staged();
    Status made = co_await std::move(staging_run);
    if (made.ok()) {
        // The staged database is closed by now; the empty directory that reserved the name
        // is replaced.
        auto moving = blocking([staging, bundle]() -> Status {
            std::error_code ec;
            fs::rename(staging, bundle, ec);
            if (ec) {
                return Err(Error::from_errno("Failed to move the duplicate project into place",
                                             ec.value()));
            }
            return {};
        });
        made = co_await std::move(moving);
    }
    if (!made.ok()) {
        auto cleaning = blocking([staging, bundle]() -> Status {
            std::error_code ec;
            fs::remove_all(staging, ec);
            fs::remove(bundle, ec);  // only when still the empty placeholder
            return {};
        });
        (void)co_await std::move(cleaning);
        co_return Err(std::move(made).error());
    }
    auto opening_copy = open_project_handle(bundle);
    auto opened_copy = co_await std::move(opening_copy);
    if (auto* failure = std::get_if<OpenHandleError>(&opened_copy)) {
        co_return Err(std::move(failure->error));
    }
    CO_RETURN(register_project(context, std::move(std::get<ProjectHandle>(opened_copy)),
                               std::move(copy), bundle));
}

Task<Result<OpenedProject>> rename_project(ProjectActorContext& context,
                                           RenameProjectParams params) {
    log::info(kLogTarget, "Requested project rename: {}", debug_text(params));
    CO_TRY(bundle, requested_bundle(context, params.project_path, params.project_id));
    // "a/b.vlprojbundle/" names the bundle itself, not a directory inside it.
    while (!bundle.has_filename() && bundle.has_relative_path()) bundle = bundle.parent_path();
    // Only a project bundle moves: any other path is refused before anything is created,
    // closed or moved.
    if (auto refused = check_bundle(bundle)) co_return Err(std::move(refused->error));
    std::optional<std::string> id = params.project_id;
    bool open = false;
    {
        auto guard = co_await context.project_handles->read();
        if (id) {
            open = (*guard).contains(*id);
        } else {
            for (const auto& [key, handle] : *guard) {
                if (handle.root == bundle) {
                    id = key;
                    open = true;
                    break;
                }
            }
        }
    }
    std::optional<store::ActiveProjectTool> active_tool;
    if (id) {
        auto reading = store::read_store(context.store_view, [&](const store::Store& store) {
            auto it = store.root.projects.find(*id);
            return it == store.root.projects.end()
                       ? std::optional<store::ActiveProjectTool>()
                       : std::optional<store::ActiveProjectTool>(it->second.active_tool);
        });
        active_tool = co_await std::move(reading);
    }
    // Moving a bundle that is still open would orphan its handle and lose its unsaved edits: a
    // failed close ends the rename before anything moves. A project without a handle has
    // nothing to close.
    if (open) {
        log::info(kLogTarget, "Closing project before renaming it ({})",
                  optional_debug(params.project_id));
        auto closing = close_project(context, *id);
        Status closed = co_await std::move(closing);
        if (!closed.ok()) {
            log::error(kLogTarget, "Failed to close project before renaming it: {}",
                       closed.error().message());
            co_return Err(std::move(closed).error());
        }
    }
    // A name with nothing left after sanitising would give a hidden bundle without extension.
    std::string directory_name = util::sanitize_file_name(params.new_name);
    if (directory_name.empty()) directory_name = "Untitled";
    if (!bundle.has_parent_path()) co_return Err("Project path must be a directory");
    CO_TRY(target, unique_project_path(bundle.parent_path(), directory_name));
    log::info(kLogTarget, "Renaming project from {} to {}", paths::display(bundle),
              paths::display(target));
    auto moving = blocking([bundle, target]() -> Status {
        std::error_code ec;
        fs::rename(bundle, target, ec);
        if (ec) {
            // The empty directory that reserved the new name goes again.
            std::error_code removing;
            fs::remove(target, removing);
            return Err(Error::from_errno("Failed to rename project", ec.value()));
        }
        return {};
    });
    CO_CHECK(std::move(moving));
    log::info(kLogTarget, "Renaming project in project handle...");
    std::string loaded_id;
    {
        auto opening = open_project_handle(target);
        auto opened = co_await std::move(opening);
        if (auto* failure = std::get_if<OpenHandleError>(&opened)) {
            co_return Err(std::move(failure->error));
        }
        ProjectHandle& handle = std::get<ProjectHandle>(opened);
        CO_TRY(project, load_project_from_handle(handle));
        project.name = params.new_name;
        loaded_id = project.id;
        CO_CHECK(save_project_to_handle(handle, std::move(project)));
    }
    CO_TRY(reopened, open_project(context, target, std::nullopt));
    log::info(kLogTarget, "Restoring active tool...");
    if (active_tool) {
        CO_CHECK(send(context, command(CommandKind::make_select_active_project_tool({*active_tool}),
                                       project_scope(loaded_id))));
    }
    co_return reopened;
}

Task<Status> refresh_recent_projects(ProjectActorContext& context) {
    using store::RecentProjectsStatus;
    CO_CHECK(send(context, command(CommandKind::make_recent_projects_status_update(
                               {RecentProjectsStatus::make_loading({})}))));
    log::info(kLogTarget, "Refreshing recent projects...");
    auto run = [&]() -> Task<Result<std::vector<store::RecentProject>>> {
        CO_TRY(dir, ensure_projects_directory(context.path_service));
        using Bundles = std::vector<std::pair<fs::path, struct timespec>>;
        auto walking = blocking([dir]() -> Result<Bundles> {
            Bundles found;
            TRY(collect_project_bundles(dir, found));
            return found;
        });
        CO_TRY(bundles, std::move(walking));
        std::stable_sort(bundles.begin(), bundles.end(), [](const auto& a, const auto& b) {
            if (a.second.tv_sec != b.second.tv_sec) return a.second.tv_sec > b.second.tv_sec;
            return a.second.tv_nsec > b.second.tv_nsec;
        });
        if (bundles.size() > 10) bundles.resize(10);
        std::vector<store::RecentProject> out;
        for (auto& [path, time] : bundles) {
            auto opening = open_project_handle(path);
            auto opened = co_await std::move(opening);
            if (auto* failure = std::get_if<OpenHandleError>(&opened)) {
                log::error(kLogTarget,
                           "Failed to open project handle for recent projects resolution: {}",
                           failure->error.full_text());
                continue;
            }
            auto loading = load_project_from_handle(std::get<ProjectHandle>(opened));
            auto project = co_await std::move(loading);
            if (!project.ok()) {
                log::error(kLogTarget, "Failed to load project for recent projects resolution: {}",
                           project.error().full_text());
                continue;
            }
            // A bundle dated before 1970 is skipped rather than failing the whole list.
            if (time.tv_sec < 0) {
                log::warn(kLogTarget, "Skipping project dated before 1970: {}",
                          paths::display(path));
                continue;
            }
            out.push_back(store::RecentProject{project->id, project->name, paths::display(path),
                                               double(time.tv_sec) + double(time.tv_nsec) / 1e9});
        }
        co_return out;
    };
    auto running = run();
    auto projects = co_await std::move(running);
    if (projects.ok()) {
        log::info(kLogTarget, "Refreshed recent projects: {}", projects->size());
        CO_RETURN(
            send(context, command(CommandKind::make_recent_projects_update(
                              {RecentProjectsStatus::make_loaded({}), std::move(*projects)}))));
    }
    log::error(kLogTarget, "Failed to refresh recent projects: {}", projects.error().full_text());
    context.report(projects.error(), "Failed to refresh recent projects");
    CO_RETURN(
        send(context, command(CommandKind::make_recent_projects_status_update(
                          {RecentProjectsStatus::make_error({projects.error().message()})}))));
}

// --- The loop ------------------------------------------------------------------------------

Task<void> save_dirty_projects(ProjectActorContext& context) {
    std::vector<std::string> ids;
    {
        auto guard = co_await context.project_handles->read();
        for (const auto& [id, handle] : *guard) {
            if (handle.dirty) ids.push_back(id);
        }
    }
    for (const std::string& id : ids) {
        auto saving = save_project(context, id);
        Status saved = co_await std::move(saving);
        if (!saved.ok())
            log::error(kLogTarget, "Failed to save project: {}", saved.error().full_text());
    }
}

Task<void> mark_dirty(ProjectActorContext& context, std::vector<std::string> ids, bool all) {
    std::vector<std::string> newly;
    {
        auto guard = co_await context.project_handles->write();
        if (all) {
            for (auto& [id, handle] : *guard) {
                if (!handle.dirty) {
                    handle.dirty = true;
                    newly.push_back(id);
                }
            }
        }
        for (const std::string& id : ids) {
            auto it = (*guard).find(id);
            if (it == (*guard).end()) {
                log::warn(kLogTarget,
                          "Received store update, but project handle not found for project: {}",
                          id);
            } else if (!it->second.dirty) {
                it->second.dirty = true;
                newly.push_back(id);
            }
        }
    }
    for (const std::string& id : newly) {
        auto marking = update_storage_status(context, id, store::ProjectStorageStatus::Dirty);
        Status sent = co_await std::move(marking);
        if (!sent.ok()) {
            log::error(kLogTarget, "Failed to handle store update: {}", sent.error().full_text());
            co_return;
        }
    }
}

}  // namespace

std::string debug_text(const OpenedProject& project) {
    std::string out = "OpenedProject { id: ";
    model::DebugOut debug(out);
    model::write_debug_text(debug, project.id);
    out += ", name: ";
    model::write_debug_text(debug, project.name);
    out += ", bundle_path: ";
    model::write_debug_text(debug, paths::display(project.bundle_path));
    out += ", medias_path: ";
    model::write_debug_text(debug, paths::display(project.medias_path));
    out += " }";
    return out;
}

std::string debug_text(const RenameProjectParams& params) {
    std::string out = "RenameProjectParams { project_path: ";
    if (params.project_path) {
        out += "Some(" + quoted(*params.project_path) + ")";
    } else {
        out += "None";
    }
    out += ", project_id: " + optional_debug(params.project_id) + ", new_name: ";
    model::DebugOut debug(out);
    model::write_debug_text(debug, params.new_name);
    out += " }";
    return out;
}

// Posts a save for every dirty project without ever waiting on the actor's own queue: when it
// is full the rest stay dirty for the next tick, and a project whose save is still queued is
// not posted twice.
Task<void> post_auto_saves(ProjectActorContext& context, std::unordered_set<std::string>& queued) {
    std::vector<std::string> ids;
    {
        auto guard = co_await context.project_handles->read();
        for (const auto& [id, handle] : *guard) {
            if (handle.dirty && !queued.contains(id)) ids.push_back(id);
        }
    }
    for (const std::string& id : ids) {
        ProjectActorRequest request = SaveProject{id};
        runtime::TrySend r = context.request_sender.try_send(std::move(request));
        if (r == runtime::TrySend::Sent) {
            queued.insert(id);
        } else if (r == runtime::TrySend::Closed) {
            log::error(
                kLogTarget, "Failed to handle auto save interval: {}",
                Error("Failed to send request to project actor: channel closed").full_text());
            co_return;
        } else {
            co_return;
        }
    }
}

std::vector<std::string> dirty_project_ids(const std::vector<store::GenericPatchRecord>& records) {
    std::vector<std::string> ids;
    for (const store::GenericPatchRecord& record : records) {
        std::optional<std::string_view> id = store::scope_project_id(record.patch->scope);
        if (!id || !store::changes_project_content(record.patch->kind)) continue;
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.emplace_back(*id);
    }
    return ids;
}

Task<Status> save_project(ProjectActorContext& context, std::string project_id) {
    log::info(kLogTarget, "Saving project... ({})", project_id);
    auto reading = store::read_store(context.store_view, [&](const store::Store& store) {
        auto it = store.root.projects.find(project_id);
        return it == store.root.projects.end() ? std::optional<store::Project>()
                                               : std::optional<store::Project>(it->second);
    });
    std::optional<store::Project> project = co_await std::move(reading);
    if (!project) co_return Err("Project not found: " + project_id);
    auto guard = co_await context.project_handles->write();
    auto it = (*guard).find(project_id);
    if (it == (*guard).end()) co_return Err("Project handle not found for project: " + project_id);
    CO_CHECK(save_project_to_handle(it->second, std::move(*project)));
    log::info(kLogTarget, "Project saved. ({})", project_id);
    co_return Status{};
}

Task<Status> close_project(ProjectActorContext& context, std::string project_id) {
    log::info(kLogTarget, "Closing project... ({})", project_id);
    CO_CHECK(send(context, command(CommandKind::make_project_closing_update({true}),
                                   project_scope(project_id))));
    CO_CHECK(save_project(context, project_id));
    auto guard = co_await context.project_handles->write();
    if ((*guard).erase(project_id) == 0) {
        co_return Err("Project handle not found for project: " + project_id);
    }
    CO_RETURN(
        send(context, command(CommandKind::make_project_close({}), project_scope(project_id))));
}

Task<Result<OpenedProject>> open_project(
    ProjectActorContext& context, fs::path project_path,
    std::optional<std::optional<std::string>> create_from_template) {
    log::info(kLogTarget, "Opening project from path: {}", quoted(project_path));
    fs::path resolved;
    struct stat st {};
    if (::stat(project_path.c_str(), &st) != 0) {
        if (!create_from_template) {
            co_return Err("Project does not exist in path: " + quoted(project_path));
        }
        // Creation may name a new bundle: its folder is made here, inside a folder that must
        // exist already (a mistyped parent is refused rather than built as a tree).
        std::error_code ec;
        fs::create_directory(project_path, ec);
        if (ec) {
            co_return Err(Error::from_errno(
                "Failed to create project directory: " + quoted(project_path), ec.value()));
        }
        resolved = project_path;
    } else if (S_ISDIR(st.st_mode)) {
        resolved = project_path;
    } else if (project_path.extension() == ".vlproj") {
        if (!project_path.has_parent_path()) co_return Err("Project path must be a directory");
        resolved = project_path.parent_path();
    } else {
        co_return Err("Project path must be a directory or a file with the .vlproj extension");
    }
    log::info(kLogTarget, "Actualized project path to: {}", quoted(resolved));

    {
        auto guard = co_await context.project_handles->read();
        std::error_code ec;
        // A requested path that does not exist matches no open project.
        fs::path wanted = fs::canonical(resolved, ec);
        if (!ec) {
            for (const auto& [id, handle] : *guard) {
                std::error_code root_ec;
                fs::path root = fs::canonical(handle.root, root_ec);
                if (root_ec) {
                    // A moved or deleted project must not block every other open.
                    log::warn(kLogTarget, "Cannot resolve the directory of open project {}: {}", id,
                              root_ec.message());
                    continue;
                }
                if (root != wanted) continue;
                log::warn(kLogTarget,
                          "Requested to open project that is already open, focusing it instead");
                CO_CHECK(
                    send(context, command(CommandKind::make_project_focus({}), project_scope(id))));
                CO_TRY(tx, sqlite_manager::acquire_database_connection(handle.database));
                CO_TRY(row, tx.fetch_one("SELECT name FROM projects"));
                CO_TRY(name, row.text("name"));
                co_return OpenedProject{id, name, resolved, handle.medias_dir};
            }
        }
    }

    auto opening = open_project_handle(resolved);
    auto opened = co_await std::move(opening);
    if (auto* handle = std::get_if<ProjectHandle>(&opened)) {
        CO_TRY(project, load_project_from_handle(*handle));
        CO_RETURN(register_project(context, std::move(*handle), std::move(project), resolved));
    }
    OpenHandleError failure = std::get<OpenHandleError>(std::move(opened));
    if (failure.kind != OpenHandleFailure::ProjectNotFound) co_return Err(std::move(failure.error));
    if (!create_from_template) {
        co_return Err("Project does not exist in path: " + quoted(resolved));
    }
    CO_TRY(handle, create_project_handle(resolved));
    log::info(kLogTarget, "Project did not exist, creating new project from template: {}",
              optional_debug(*create_from_template));
    CO_TRY(project, project_from_template(create_from_template->value_or("empty")));
    CO_CHECK(save_project_to_handle(handle, project));
    CO_RETURN(register_project(context, std::move(handle), std::move(project), resolved));
}

Task<Status> handle_project_request(ProjectActorContext& context, ProjectActorRequest request) {
    if (auto* r = std::get_if<CreateProject>(&request)) {
        auto operation = [&] { return create_new_project(context, r->template_name); };
        CO_RETURN(in_loading_session(context, "Creating project...", "Failed to create project",
                                     r->reply, operation));
    }
    if (auto* r = std::get_if<OpenProject>(&request)) {
        auto operation = [&] {
            return open_project(context, r->project_path, r->create_from_template);
        };
        CO_RETURN(in_loading_session(context, "Opening project...", "Failed to open project",
                                     r->reply, operation));
    }
    if (auto* r = std::get_if<DuplicateProject>(&request)) {
        auto operation = [&] { return duplicate_project(context, r->project_path, r->project_id); };
        CO_RETURN(in_loading_session(context, "Duplicating project...",
                                     "Failed to duplicate project", r->reply, operation));
    }
    if (auto* r = std::get_if<RenameProject>(&request)) {
        auto operation = [&] { return rename_project(context, r->params); };
        CO_RETURN(in_loading_session(context, "Renaming project...", "Failed to rename project",
                                     r->reply, operation));
    }
    if (auto* r = std::get_if<DeleteProject>(&request)) {
        CO_RETURN(delete_project(context, *r));
    }
    if (auto* r = std::get_if<DeleteProjectMedias>(&request)) {
        CO_RETURN(delete_project_medias(context, *r));
    }
    if (auto* r = std::get_if<SaveProject>(&request)) {
        CO_CHECK(
            update_storage_status(context, r->project_id, store::ProjectStorageStatus::Saving));
        auto saving = save_project(context, r->project_id);
        Status saved = co_await std::move(saving);
        if (saved.ok()) {
            CO_RETURN(
                update_storage_status(context, r->project_id, store::ProjectStorageStatus::Saved));
        }
        log::error(kLogTarget, "Failed to save project: {}", saved.error().full_text());
        context.report(saved.error(), "Failed to save project");
        CO_RETURN(
            update_storage_status(context, r->project_id, store::ProjectStorageStatus::Error));
    }
    if (auto* r = std::get_if<CloseProject>(&request)) {
        auto closing = close_project(context, r->project_id);
        Status closed = co_await std::move(closing);
        if (closed.ok()) {
            CO_RETURN(deliver(r->reply, Status{}));
        }
        context.report(closed.error(), "Failed to close project");
        CO_CHECK(deliver(r->reply,
                         Status(Err("Failed to close project: " + closed.error().full_text()))));
        co_return closed;
    }
    CO_RETURN(refresh_recent_projects(context));
}

Task<void> run_project_actor(ProjectActorContext context,
                             runtime::Receiver<ProjectActorRequest> requests,
                             store::StoreUpdateReceiver updates,
                             runtime::CancellationToken shutdown) {
    runtime::Interval interval(kAutoSavePeriod, *context.clock);
    // Projects whose auto-save request is still waiting in the queue.
    std::unordered_set<std::string> queued;
    for (;;) {
        auto event = co_await runtime::select(requests.on_recv(), updates.on_recv(),
                                              interval.on_tick(), shutdown.on_cancelled());
        if (event.index() == 0) {
            std::optional<ProjectActorRequest> request = std::move(std::get<0>(event));
            if (!request) break;
            if (auto* save = std::get_if<SaveProject>(&*request)) queued.erase(save->project_id);
            auto handling = handle_project_request(context, std::move(*request));
            Status handled = co_await std::move(handling);
            if (!handled.ok()) {
                log::error(kLogTarget, "Failed to handle project actor request: {}",
                           handled.error().full_text());
            }
        } else if (event.index() == 1) {
            auto update = std::move(std::get<1>(event));
            if (auto* value = std::get_if<store::StoreUpdate>(&update)) {
                if (value->is_patch()) {
                    auto marking = mark_dirty(context, dirty_project_ids(value->as_patch()), false);
                    co_await std::move(marking);
                }
            } else if (auto* lagged = std::get_if<runtime::Lagged>(&update)) {
                log::warn(kLogTarget, "Project actor lagged store updates: {}", lagged->count);
                // The lost updates may have changed any project.
                auto marking = mark_dirty(context, {}, true);
                co_await std::move(marking);
            } else {
                log::error(kLogTarget, "Failed to receive store update: Closed");
                break;
            }
        } else if (event.index() == 2) {
            auto saving = post_auto_saves(context, queued);
            co_await std::move(saving);
        } else {
            break;
        }
    }
    auto saving = save_dirty_projects(context);
    co_await std::move(saving);
}

ProjectActor create_project_actor(runtime::Executor executor,
                                  runtime::Sender<GenericCommand> command_sender,
                                  const store::StoreManager& store, ProjectActorOptions options,
                                  runtime::CancellationToken shutdown) {
    auto queue = runtime::channel<ProjectActorRequest>(kRequestCapacity);
    auto handles = std::make_shared<ProjectHandles>();
    ProjectActorContext context{std::move(command_sender),
                                queue.sender,
                                store.clone_store_view(),
                                std::move(options.path_service),
                                handles,
                                options.clock,
                                std::move(options.local_time),
                                std::move(options.report)};
    auto join = runtime::spawn(
        executor, run_project_actor(std::move(context), std::move(queue.receiver),
                                    store.subscribe_store_updates(), std::move(shutdown)));
    return ProjectActor{ProjectActorHandle(std::move(queue.sender), std::move(handles)),
                        std::move(join)};
}

// --- The handle ----------------------------------------------------------------------------

template <typename T, typename Make>
Task<Result<T>> ProjectActorHandle::ask(Make make, bool send_error_context) {
    auto [tx, rx] = runtime::oneshot<Result<T>>();
    ProjectActorRequest request = make(std::move(tx));
    auto sending = request_sender_.send(std::move(request));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) {
        if (!send_error_context) co_return Err(sent.error().message());
        co_return Err("Failed to send request to project actor: " + sent.error().message());
    }
    auto receiving = rx.recv();
    Result<Result<T>> got = co_await std::move(receiving);
    if (!got.ok()) co_return Err(std::move(got).error());
    co_return std::move(*got);
}

Task<Result<OpenedProject>> ProjectActorHandle::create_project_via_actor(
    std::optional<std::string> template_name) {
    auto make = [&](Reply<OpenedProject> reply) {
        return ProjectActorRequest(CreateProject{template_name, std::move(reply)});
    };
    CO_RETURN(ask<OpenedProject>(make, true));
}

Task<Result<OpenedProject>> ProjectActorHandle::open_project_via_actor(
    fs::path project_path, std::optional<std::optional<std::string>> create_from_template) {
    auto make = [&](Reply<OpenedProject> reply) {
        return ProjectActorRequest(
            OpenProject{project_path, create_from_template, std::move(reply)});
    };
    CO_RETURN(ask<OpenedProject>(make, true));
}

Task<Result<OpenedProject>> ProjectActorHandle::duplicate_project_via_actor(
    std::optional<fs::path> project_path, std::optional<std::string> project_id) {
    auto make = [&](Reply<OpenedProject> reply) {
        return ProjectActorRequest(DuplicateProject{project_path, project_id, std::move(reply)});
    };
    CO_RETURN(ask<OpenedProject>(make, true));
}

Task<Status> ProjectActorHandle::close_project_via_actor(std::string project_id) {
    auto make = [&](Reply<void> reply) {
        return ProjectActorRequest(CloseProject{project_id, std::move(reply)});
    };
    CO_RETURN(ask<void>(make, true));
}

Task<Status> ProjectActorHandle::delete_project_via_actor(std::optional<std::string> project_id,
                                                          std::optional<fs::path> project_path) {
    auto make = [&](Reply<void> reply) {
        return ProjectActorRequest(DeleteProject{project_id, project_path, std::move(reply)});
    };
    CO_RETURN(ask<void>(make, false));
}

Task<Status> ProjectActorHandle::delete_project_medias_via_actor(std::string project_id) {
    auto make = [&](Reply<void> reply) {
        return ProjectActorRequest(DeleteProjectMedias{project_id, std::move(reply)});
    };
    CO_RETURN(ask<void>(make, false));
}

Task<Result<OpenedProject>> ProjectActorHandle::rename_project_via_actor(
    RenameProjectParams params) {
    auto make = [&](Reply<OpenedProject> reply) {
        return ProjectActorRequest(RenameProject{params, std::move(reply)});
    };
    CO_RETURN(ask<OpenedProject>(make, false));
}

Task<Status> ProjectActorHandle::post_project_actor_request() {
    auto sending = request_sender_.send(ProjectActorRequest(RefreshRecentProjects{}));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(sent.error().message());
    co_return Status{};
}

Task<Status> ProjectActorHandle::close_all_projects_via_actor() {
    auto listing = open_project_ids();
    std::vector<std::string> ids = co_await std::move(listing);
    std::optional<Error> first;
    for (const std::string& id : ids) {
        auto closing = close_project_via_actor(id);
        Status closed = co_await std::move(closing);
        if (closed.ok()) continue;
        if (!first) {
            first = closed.error();
        } else {
            log::error(kLogTarget, "Failed to close project {}: {}", id,
                       closed.error().full_text());
        }
    }
    if (first) co_return Err(std::move(*first));
    co_return Status{};
}

Task<Result<fs::path>> ProjectActorHandle::project_medias_dir(std::string project_id) {
    auto guard = co_await project_handles_->read();
    auto it = (*guard).find(project_id);
    if (it == (*guard).end()) co_return Err("Project not found");
    co_return it->second.medias_dir;
}

Task<std::vector<std::string>> ProjectActorHandle::open_project_ids() {
    auto guard = co_await project_handles_->read();
    std::vector<std::string> ids;
    for (const auto& [id, handle] : *guard) ids.push_back(id);
    co_return ids;
}

}  // namespace velmora::project_actor
