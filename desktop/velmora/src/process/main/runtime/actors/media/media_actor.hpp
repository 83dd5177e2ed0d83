#pragma once
// The media actor: its creation, the resolution of one project's medias and the service
// requests of its handle.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process/main/runtime/actors/media/handle.hpp"
#include "process/main/runtime/actors/recovery/handle.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/scene.hpp"

namespace velmora::media_actor {

namespace fs = std::filesystem;

inline constexpr std::string_view kMediaTarget = "velmora::process::main::runtime::actors::media";
inline constexpr runtime::Duration kRecoveryLocationWait = std::chrono::seconds(2);

// The medias folder of an open project.
using MediasFolderLookup = std::function<runtime::Task<Result<fs::path>>(std::string)>;

struct MediaActorContext {
    store::StoreView store{nullptr};
    MediaTasks tasks;
    recovery_actor::RecoveryActorHandle recovery = recovery_actor::RecoveryActorHandle::closed();
    runtime::Sender<store::GenericCommand> commands;
    // For requests without a medias folder; none: such a request fails.
    MediasFolderLookup medias_folder;
    runtime::Clock* clock = &runtime::steady_clock();
};

// Starts the actor and returns its handle; never fails.
MediaActorHandle create_media_actor(runtime::Executor executor, MediaActorContext context);

// The commands of a project's medias (one per media, in order) and the ids to recover.
struct MediaLocationMapping {
    std::vector<store::GenericCommand> commands;
    std::vector<std::string> recoveries;
};
MediaLocationMapping map_media_locations(const std::string& project_id,
                                         const std::vector<store::Media>& medias,
                                         const fs::path& medias_path);

// The first of "<id>.mp4", ".mov", ".wav", ".m4a", ".mp3", ".jpg", ".jpeg", ".png" that is a
// file; an id that could name another place ("", ".", "..", one holding "/") finds nothing.
Result<fs::path> find_media_file(const fs::path& medias_path, const std::string& media_id);
std::optional<fs::path> find_cursor_file(const fs::path& medias_path, const std::string& media_id);

// One request of the actor: the whole resolution of a project.
runtime::Task<Status> resolve_project_medias(const MediaActorContext& context,
                                             ResolveProjectMedias request);

// The service requests (a closed handle's services are none).
runtime::Task<window::ResourceOutcome> serve_media_service_request(
    std::shared_ptr<const MediaServices> services, window::ResourceRequest request);
runtime::Task<window::ResourceOutcome> serve_waveform_request(
    std::shared_ptr<const MediaServices> services, window::ResourceRequest request);

// By extension, byte for byte; "application/octet-stream" otherwise.
std::string_view media_content_type(const fs::path& path);

}  // namespace velmora::media_actor
