#include "service/devices/capture_sources.hpp"

#include "service/devices/synthetic.hpp"

namespace velmora::service::devices {

Result<std::shared_ptr<SourceManager>> create_source_manager() {
    return create_synthetic_source_manager(synthetic_devices_path());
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
    metadata.kind = source.kind();
    metadata.status = entry.status == kSourceConnected ? store::SourceMetadataStatus::Connected
                                                       : store::SourceMetadataStatus::Disconnected;
    metadata.authorized = entry.authorized != 0;
    metadata.supported_configurations = source.supported_configurations();
    metadata.is_default = source.is_default();
    return metadata;
}

}  // namespace velmora::service::devices
