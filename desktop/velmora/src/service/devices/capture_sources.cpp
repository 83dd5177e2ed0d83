#include "service/devices/capture_sources.hpp"

#include "service/devices/synthetic.hpp"

namespace velmora::service::devices {

namespace {

// The capture layer's manager: the machine's own sources, refreshed every two seconds.
class SystemSourceManager final : public SourceManager {
public:
    explicit SystemSourceManager(std::unique_ptr<capture::SourceManager> manager)
        : manager_(std::move(manager)) {}
    Result<CaptureSourceList> current() const override {
        return capture::list_capture_sources(*manager_);
    }
    runtime::BroadcastReceiver<SharedSourceList> subscribe() override {
        return capture::subscribe_source_updates(*manager_);
    }

private:
    std::unique_ptr<capture::SourceManager> manager_;
};

store::SourceMetadataKind metadata_kind(capture::SourceKind kind) {
    switch (kind) {
        case capture::SourceKind::Camera:
            return store::SourceMetadataKind::Camera{};
        case capture::SourceKind::Microphone:
            return store::SourceMetadataKind::Microphone{};
        case capture::SourceKind::Window:
            return store::SourceMetadataKind::Screen{true};
        case capture::SourceKind::Display:
            break;
    }
    return store::SourceMetadataKind::Screen{false};
}

}  // namespace

Result<std::shared_ptr<SourceManager>> create_source_manager() {
    if (auto path = synthetic_devices_path()) return create_synthetic_source_manager(path);
    auto manager = capture::create_source_manager();
    if (!manager.ok()) return std::move(manager).error();
    return std::shared_ptr<SourceManager>(
        std::make_shared<SystemSourceManager>(std::move(*manager)));
}

Result<CaptureSourceList> list_capture_sources(const SourceManager& manager) {
    return manager.current();
}

runtime::BroadcastReceiver<SharedSourceList> subscribe_source_updates(SourceManager& manager) {
    return manager.subscribe();
}

store::SourceMetadata source_metadata_from_capture_source(const CaptureSourceEntry& entry) {
    const CaptureSource& source = *entry.source;
    store::SourceMetadata metadata;
    metadata.id = source.id();
    metadata.name = source.name();
    metadata.kind = metadata_kind(source.kind());
    metadata.status = entry.status == kSourceConnected ? store::SourceMetadataStatus::Connected
                                                       : store::SourceMetadataStatus::Disconnected;
    metadata.authorized = entry.authorized != 0;
    for (const auto& c : source.supported_configurations()) {
        metadata.supported_configurations.push_back(store::SourceMetadataConfiguration::Camera{
            c.framerate,
            {static_cast<std::int32_t>(c.width), static_cast<std::int32_t>(c.height)}});
    }
    metadata.is_default = source.is_default();
    return metadata;
}

}  // namespace velmora::service::devices
