// The media actor's loop and the resolution of one project's medias.

#include <array>
#include <optional>
#include <system_error>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "util/wait.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::media_actor {
namespace {

using runtime::Task;

constexpr std::array<std::string_view, 8> kMediaExtensions{".mp4", ".mov", ".wav",  ".m4a",
                                                           ".mp3", ".jpg", ".jpeg", ".png"};

store::GenericCommand media_command(const std::string& project_id, const std::string& media_id,
                                    store::CommandKind kind) {
    return store::GenericCommand{
        std::move(kind), store::Scope(store::MediaScope{media_id, project_id}), {}, {}, {}};
}

store::GenericCommand media_error(const std::string& project_id, const std::string& media_id,
                                  std::string text) {
    return media_command(project_id, media_id,
                         store::CommandKind::make_media_status_update(
                             {store::MediaStatus(store::MediaStatus::Error{std::move(text)})}));
}

// Ids come from project files: one that could leave the folder names no media file.
bool is_plain_media_id(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

Task<void> run_media_actor(runtime::Receiver<MediaActorRequest> requests,
                           MediaActorContext context) {
    for (;;) {
        std::optional<MediaActorRequest> request = co_await requests.recv();
        if (!request) co_return;
        auto resolving =
            resolve_project_medias(context, std::get<ResolveProjectMedias>(std::move(*request)));
        Status resolved = co_await std::move(resolving);
        if (!resolved.ok())
            log::error(kMediaTarget, "Error resolving medias: {}", resolved.error().full_text());
    }
}

}  // namespace

MediaActorHandle create_media_actor(runtime::Executor executor, MediaActorContext context) {
    auto services =
        std::make_shared<const MediaServices>(MediaServices{context.store, context.tasks});
    auto sender = main_runtime::start_actor<MediaActorRequest>(
        executor, kMediaRequestCapacity, [context = std::move(context)](auto requests) mutable {
            return run_media_actor(std::move(requests), std::move(context));
        });
    return MediaActorHandle(std::move(sender), std::move(services));
}

Result<fs::path> find_media_file(const fs::path& medias_path, const std::string& media_id) {
    if (is_plain_media_id(media_id)) {
        for (std::string_view extension : kMediaExtensions) {
            fs::path candidate = medias_path / (media_id + std::string(extension));
            if (is_file(candidate)) return candidate;
        }
    }
    return Err("No media file found for media: " + media_id);
}

std::optional<fs::path> find_cursor_file(const fs::path& medias_path, const std::string& media_id) {
    if (!is_plain_media_id(media_id)) return std::nullopt;
    fs::path candidate = medias_path / (media_id + ".cursor");
    if (is_file(candidate)) return candidate;
    return std::nullopt;
}

MediaLocationMapping map_media_locations(const std::string& project_id,
                                         const std::vector<store::Media>& medias,
                                         const fs::path& medias_path) {
    MediaLocationMapping mapping;
    for (const store::Media& media : medias) {
        using Kind = store::MediaStatus::Kind;
        const Kind status = media.status.kind();
        if (status == Kind::Importing) {
            log::error(kMediaTarget, "Media {} is still in importing state, setting to error",
                       media.id);
            mapping.commands.push_back(media_error(project_id, media.id, "Crashed during import"));
            continue;
        }
        Result<fs::path> file = find_media_file(medias_path, media.id);
        if (!file.ok()) {
            log::error(kMediaTarget, "Error finding media file for media: {}, error: {}", media.id,
                       file.error().message());
            mapping.commands.push_back(media_error(project_id, media.id, file.error().message()));
            continue;
        }
        log::info(kMediaTarget, "Found media file for media: {}, path: {}", media.id,
                  paths::display(*file));
        std::optional<fs::path> cursor = find_cursor_file(medias_path, media.id);
        store::CommandKind::MediaLocationUpdate update;
        update.location = path_text(*file);
        if (cursor) update.cursor_tracking_location = path_text(*cursor);
        mapping.commands.push_back(
            media_command(project_id, media.id,
                          store::CommandKind::make_media_location_update(std::move(update))));
        if (status == Kind::Recording || status == Kind::Recovering)
            mapping.recoveries.push_back(media.id);
    }
    return mapping;
}

Task<Status> resolve_project_medias(const MediaActorContext& context,
                                    ResolveProjectMedias request) {
    const std::string project_id = request.project_id;
    log::info(kMediaTarget, "Resolving medias for project: {}", project_id);
    auto reading = store::read_store(
        context.store,
        [&project_id](const store::Store& store) -> std::optional<std::vector<store::Media>> {
            const store::Project* project = store::find_project(store.root, project_id);
            if (project == nullptr) return std::nullopt;
            std::vector<store::Media> medias;
            for (const auto& [id, media] : project->medias) medias.push_back(media);
            return medias;
        });
    std::optional<std::vector<store::Media>> medias = co_await std::move(reading);
    if (!medias) co_return Err("Project not found for media resolution");

    fs::path medias_path = std::move(request.medias_path);
    if (medias_path.empty()) {
        if (!context.medias_folder) co_return Err("Project not found for media resolution");
        auto looking = context.medias_folder(project_id);
        CO_TRY(folder, std::move(looking));
        medias_path = std::move(folder);
    }
    std::error_code ec;
    if (!fs::is_directory(medias_path, ec))
        co_return Err("Medias folder not found in path: " + paths::display(medias_path));
    log::info(kMediaTarget, "Found {} medias, mapping locations", medias->size());

    auto mapping_job =
        runtime::spawn_blocking([project_id, list = std::move(*medias), medias_path] {
            return map_media_locations(project_id, list, medias_path);
        });
    Result<MediaLocationMapping> mapping = co_await std::move(mapping_job);
    if (!mapping.ok()) co_return std::move(mapping).error();

    for (store::GenericCommand& command : mapping->commands) {
        auto sending = context.commands.send(std::move(command));
        Status sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent;
    }
    const std::vector<std::string>& recoveries = mapping->recoveries;
    if (recoveries.empty()) co_return ok();

    log::warn(kMediaTarget, "Found {} corrupted medias, attempting recovery...", recoveries.size());
    // The recovery actor reads each media's location from the store: wait until the command
    // actor has applied the location updates sent above.
    auto store = context.store;
    auto waiting = util::wait_for_condition(
        *context.clock, kRecoveryLocationWait,
        [store, project_id, recoveries]() -> Task<Result<std::optional<bool>>> {
            auto checking = store::read_store(store, [&](const store::Store& s) {
                const store::Project* project = store::find_project(s.root, project_id);
                if (project == nullptr) return false;
                for (const std::string& id : recoveries) {
                    const store::Media* media = store::find_media(*project, id);
                    if (media == nullptr || !media->location) return false;
                }
                return true;
            });
            bool ready = co_await std::move(checking);
            co_return ready ? std::optional<bool>(true) : std::nullopt;
        });
    Result<bool> waited = co_await std::move(waiting);
    if (!waited.ok())
        log::error(kMediaTarget, "Error while waiting for medias to be resolved: {}",
                   waited.error().full_text());
    for (const std::string& id : recoveries) {
        auto requesting = context.recovery.request_media_recovery(project_id, id);
        Status requested = co_await std::move(requesting);
        if (!requested.ok()) co_return requested;
    }
    co_return ok();
}

}  // namespace velmora::media_actor
