#include "process/main/runtime/actors/source_thumbnail/handle.hpp"

namespace velmora::source_thumbnail_actor {

using runtime::Task;
using window::ResourceManagerError;
using window::ResourceOutcome;

SourceThumbnailRunner task_actor_source_thumbnails(task_actor::TaskActorHandle tasks) {
    return [tasks](task::SourceThumbnailTaskArgs args) -> Task<Result<std::vector<std::uint8_t>>> {
        auto creating = tasks.create_task_request(std::move(args), task::TaskPriority::Normal);
        Result<task::TaskRequestPtr> request = co_await std::move(creating);
        if (!request.ok()) co_return std::move(request).error();
        auto running = tasks.run_task<task::SourceThumbnailTaskArgs>(std::move(*request));
        auto result = co_await std::move(running);
        if (!result.ok()) co_return result.failure().to_error();
        co_return std::vector<std::uint8_t>((*result)->data);
    };
}

SourceThumbnailActorHandle::SourceThumbnailActorHandle(task_actor::TaskActorHandle tasks)
    : run_(task_actor_source_thumbnails(std::move(tasks))) {}

bool SourceThumbnailActorHandle::matches(const window::ResourceRequest& request) const {
    return request.name == "source_thumbnail";
}

Task<ResourceOutcome> SourceThumbnailActorHandle::handle(const window::ResourceRequest& request) {
    return serve_source_thumbnail_request(run_, request);
}

Task<ResourceOutcome> serve_source_thumbnail_request(SourceThumbnailRunner run,
                                                     window::ResourceRequest request) {
    if (request.name != "source_thumbnail")
        co_return window::unhandled_service_request(request.name);
    if (request.path.empty())
        co_return ResourceManagerError::bad_request("Missing 'source_id' parameter");
    task::SourceThumbnailTaskArgs args;
    args.source_id = request.path.front();
    auto running = run(std::move(args));
    Result<std::vector<std::uint8_t>> png = co_await std::move(running);
    if (!png.ok()) co_return ResourceManagerError::other(png.error().chain_text());
    co_return window::ResourceResponse{"image/png", window::body::Bytes{std::move(*png)}};
}

}  // namespace velmora::source_thumbnail_actor
