#include "service/services/source_detect.hpp"

#include <variant>

#include "velmora/log/log.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::service {

namespace {

constexpr std::string_view kTarget = "velmora::service::services::source_detect";

store::SourceDetectServiceMessage sources_updated(const devices::CaptureSourceList& list) {
    store::SourceMetadataList metadata;
    metadata.value.reserve(list.size());
    for (const auto& entry : list) {
        metadata.value.push_back(devices::source_metadata_from_capture_source(entry));
    }
    return store::SourceDetectServiceMessage::make_sources_updated(std::move(metadata));
}

}  // namespace

runtime::Task<Status> run_source_detect_service(MessageSink<store::SourceDetectServiceMessage> send,
                                                runtime::CancellationToken cancelled,
                                                SourceManagerFactory create) {
    log::info(kTarget, "Initializing source manager...");
    auto manager = create();
    if (!manager.ok()) co_return std::move(manager).error();
    log::info(kTarget, "Loading connected sources...");
    auto first = devices::list_capture_sources(**manager);
    if (!first.ok()) co_return std::move(first).error();
    auto message = sources_updated(*first);
    Status sent = co_await send(std::move(message));
    if (!sent.ok()) co_return sent;

    auto updates = devices::subscribe_source_updates(**manager);
    for (;;) {
        auto next = co_await runtime::select(cancelled.on_cancelled(), updates.on_recv());
        if (next.index() == 0) {
            log::debug(kTarget, "Source detect handler cancelled");
            co_return ok();
        }
        auto update = std::get<1>(std::move(next));
        if (auto* list = std::get_if<devices::SharedSourceList>(&update)) {
            auto updated = sources_updated(**list);
            sent = co_await send(std::move(updated));
            if (!sent.ok()) co_return sent;
        } else if (auto* lagged = std::get_if<runtime::Lagged>(&update)) {
            co_return Err("Source updates lagged by " + std::to_string(lagged->count));
        } else {
            co_return Err("Source updates closed");
        }
    }
}

}  // namespace velmora::service
