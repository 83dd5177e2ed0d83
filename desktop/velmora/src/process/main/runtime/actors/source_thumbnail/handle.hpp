#pragma once
// The source thumbnail actor: no task and no state of its own, only the resource handler of the
// name "source_thumbnail", which answers with a PNG still of the capture source made by the
// `source_thumbnail` background task.

#include <cstdint>
#include <functional>
#include <vector>

#include "process/main/runtime/actors/task/task_actor.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::source_thumbnail_actor {

// Runs the `source_thumbnail` task; the PNG bytes or the task's error.
using SourceThumbnailRunner =
    std::function<runtime::Task<Result<std::vector<std::uint8_t>>>(task::SourceThumbnailTaskArgs)>;

// `source_thumbnail` through the task actor, priority Normal.
SourceThumbnailRunner task_actor_source_thumbnails(task_actor::TaskActorHandle tasks);

class SourceThumbnailActorHandle final : public window::ResourceHandler {
public:
    explicit SourceThumbnailActorHandle(task_actor::TaskActorHandle tasks);
    explicit SourceThumbnailActorHandle(SourceThumbnailRunner run) : run_(std::move(run)) {}

    // Exactly "source_thumbnail".
    bool matches(const window::ResourceRequest& request) const override;
    runtime::Task<window::ResourceOutcome> handle(const window::ResourceRequest& request) override;

private:
    SourceThumbnailRunner run_;
};

runtime::Task<window::ResourceOutcome> serve_source_thumbnail_request(
    SourceThumbnailRunner run, window::ResourceRequest request);

}  // namespace velmora::source_thumbnail_actor
