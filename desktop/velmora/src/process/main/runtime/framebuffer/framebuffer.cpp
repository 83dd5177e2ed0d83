#include "process/main/runtime/framebuffer/framebuffer.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::framebuffer {

namespace {

struct Change {
    store::FramebufferMetadata metadata;
    std::optional<store::FramebufferMetadata> before;
};

// Records the batch's sizes; fails when another thread holds the table.
Result<std::vector<Change>> record_sizes(std::mutex& mutex,
                                         std::map<std::string, store::FramebufferMetadata>& table,
                                         const std::vector<FramebufferFrame>& frames) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return Err("Failed to lock framebuffers to update metadata");
    std::vector<Change> changes;
    for (const FramebufferFrame& frame : frames) {
        store::FramebufferMetadata metadata{frame.id, static_cast<double>(frame.frame->width()),
                                            static_cast<double>(frame.frame->height())};
        auto [it, inserted] = table.try_emplace(frame.id, metadata);
        if (!inserted) {
            store::FramebufferMetadata before = std::exchange(it->second, metadata);
            if (before.width == metadata.width && before.height == metadata.height) continue;
            changes.push_back({std::move(metadata), std::move(before)});
        } else {
            changes.push_back({std::move(metadata), std::nullopt});
        }
    }
    return changes;
}

// A report the command actor never got: the sizes go back, so that the next frame reports them
// again. A new id stays in the table (it never shrinks) with a size no frame can match.
void roll_back(std::mutex& mutex, std::map<std::string, store::FramebufferMetadata>& table,
               const std::vector<Change>& changes) {
    std::lock_guard lock(mutex);
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        table[it->metadata.id] =
            it->before ? *it->before
                       : store::FramebufferMetadata{it->metadata.id, unknown, unknown};
    }
}

}  // namespace

void update_framebuffer(FramebufferRegistry& registry, std::vector<FramebufferFrame> frames) {
    std::vector<window::ChannelFrame> copies;
    copies.reserve(frames.size());
    for (const FramebufferFrame& frame : frames) copies.emplace_back(frame.id, frame.frame);
    registry.manager_.post_channel_data(std::move(copies));

    auto recorded = record_sizes(registry.mutex_, registry.metadata_, frames);
    if (!recorded.ok()) {
        log::error(kLogTarget, "Failed to update framebuffer metadata: {}",
                   recorded.error().message());
        return;
    }
    if (recorded->empty()) return;
    std::vector<store::FramebufferMetadata> metadatas;
    for (const Change& change : *recorded) metadatas.push_back(change.metadata);
    store::GenericCommand command;
    command.kind = store::CommandKind::make_app_framebuffer_metadata_update({std::move(metadatas)});
    switch (registry.commands_.try_send(std::move(command))) {
        case runtime::TrySend::Sent:
            return;
        case runtime::TrySend::Full:
            log::error(kLogTarget, "Failed to update framebuffer metadata: {}", "channel full");
            break;
        case runtime::TrySend::Closed:
            log::error(kLogTarget, "Failed to update framebuffer metadata: {}",
                       runtime::kChannelClosed);
            break;
    }
    roll_back(registry.mutex_, registry.metadata_, *recorded);
}

}  // namespace velmora::framebuffer
