#pragma once

#include <functional>
#include <memory>

#include "service/devices/capture_sources.hpp"
#include "service/services/sink.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service {

using SourceManagerFactory = std::function<Result<std::shared_ptr<devices::SourceManager>>()>;

// Reports the capture sources: the whole list at start and again on every list the manager
// announces. Ends with success on cancellation, with an error when a send fails or the
// announcements end or were missed.
runtime::Task<Status> run_source_detect_service(
    MessageSink<store::SourceDetectServiceMessage> send, runtime::CancellationToken cancelled,
    SourceManagerFactory create = devices::create_source_manager);

}  // namespace velmora::service
