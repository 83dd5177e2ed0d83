#pragma once
// The media actor's handle. Two faces: its bounded request channel, on which each opened
// project's medias are resolved one project at a time, and the resource handler of the names
// "media", "thumbnail", "take_thumbnail" and "waveform", whose requests run outside the actor.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "velmora/store_core/view.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::media_actor {

inline constexpr std::size_t kMediaRequestCapacity = 16;

// One opened project: its id and its medias folder. An empty folder is asked of the actor's
// medias-folder lookup (the project actor's map of open projects).
struct ResolveProjectMedias {
    std::string project_id;
    std::filesystem::path medias_path;
};

using MediaActorRequest = std::variant<ResolveProjectMedias>;

// The two background tasks behind thumbnails and waveforms: the result's bytes or the task's
// error. The program runs them through the task actor.
struct MediaTasks {
    std::function<runtime::Task<Result<std::vector<std::uint8_t>>>(task::ComputeThumbnailTaskArgs)>
        thumbnail;
    std::function<runtime::Task<Result<std::vector<std::uint8_t>>>(task::ComputeWaveformTaskArgs)>
        waveform;
};

// `compute_thumbnail` and `compute_waveform` through the task actor, priority Normal.
MediaTasks task_actor_media_tasks(task_actor::TaskActorHandle tasks);

// What the service requests read: the store and the tasks.
struct MediaServices {
    store::StoreView store;
    MediaTasks tasks;
};

class MediaActorHandle final : public window::ResourceHandler {
public:
    MediaActorHandle(runtime::Sender<MediaActorRequest> requests,
                     std::shared_ptr<const MediaServices> services)
        : requests_(std::move(requests)), services_(std::move(services)) {}
    explicit MediaActorHandle(runtime::Sender<MediaActorRequest> requests)
        : requests_(std::move(requests)) {}
    static MediaActorHandle closed() {
        return MediaActorHandle(actors::closed_request_sender<MediaActorRequest>());
    }

    // Has the project's medias resolved (an `Importing` media left over becomes an error); the
    // medias folder comes from the actor's lookup. Waits for room, not for the resolution.
    runtime::Task<Status> resolve_project_medias(std::string project_id) const {
        return resolve_medias(std::move(project_id), {});
    }
    runtime::Task<Status> resolve_medias(std::string project_id,
                                         std::filesystem::path medias_path) const {
        return actors::queue_request(
            requests_,
            MediaActorRequest(ResolveProjectMedias{std::move(project_id), std::move(medias_path)}));
    }

    // Exactly "media", "waveform", "thumbnail" and "take_thumbnail".
    bool matches(const window::ResourceRequest& request) const override;
    runtime::Task<window::ResourceOutcome> handle(const window::ResourceRequest& request) override;

    const runtime::Sender<MediaActorRequest>& request_sender() const { return requests_; }
    const std::shared_ptr<const MediaServices>& services() const { return services_; }

private:
    runtime::Sender<MediaActorRequest> requests_;
    // None for a closed handle: its service requests fail.
    std::shared_ptr<const MediaServices> services_;
};

}  // namespace velmora::media_actor
