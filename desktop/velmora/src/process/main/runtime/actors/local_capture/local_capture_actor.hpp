#pragma once
// The local capture actor: the one owner of the `local_capture` service. See README.md.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/main/runtime/actors/local_capture/handle.hpp"
#include "process/main/runtime/actors/local_capture/settings.hpp"
#include "service/handle.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::local_capture_actor {

// A running capture service as the actor uses it; the real one wraps the service handle,
// tests script their own.
class CaptureService {
public:
    virtual ~CaptureService() = default;
    virtual runtime::Task<service::ServiceState> state() = 0;
    // The service's messages; once only, and only while it runs.
    virtual runtime::Task<Result<runtime::Receiver<app::LocalCaptureServiceMessage>>>
    take_receiver() = 0;
    virtual runtime::Task<Status> send(app::LocalCaptureMainMessage message) = 0;
    virtual runtime::Task<void> terminate(std::chrono::steady_clock::duration timeout) = 0;
};
using CaptureServicePtr = std::shared_ptr<CaptureService>;
using SpawnCaptureService =
    std::function<runtime::Task<Result<CaptureServicePtr>>(app::LocalCaptureArgs)>;

// `velmora service --service local_capture --ipc ADDRESS` over the given IPC manager.
SpawnCaptureService real_capture_service(ipc::IpcManager manager);

struct LocalCaptureActorContext {
    SpawnCaptureService spawn;
    // Opens preview samples; without it every preview packet is dropped as unreadable.
    std::optional<shared_pool::ConsumerPool> pool;
    runtime::Sender<store::GenericCommand> commands;
    // Read for the capture flags at every spawn.
    std::shared_ptr<store::StoreManager> store;
};

// The one session a local capture actor has, as tests and tools see it.
struct SessionDescriptor {
    std::vector<store::SourceSpec> sources;
    std::vector<store::SourceSpec> previewed_sources;
    std::optional<app::LocalCaptureStatus> status;
};
// "SessionDescriptor { sources: [...], previewed_sources: [...], status: None }".
std::string session_descriptor_debug(const SessionDescriptor& descriptor);

// Whether the running session can serve `request` without a new service.
bool is_session_compatible(const SessionDescriptor& descriptor,
                           const LocalCaptureActorRequest& request);
// The service's form of a source spec.
app::LocalCaptureSourceSpecRequest source_spec_request(const store::SourceSpec& spec);
app::LocalCaptureArgs local_capture_args(const std::vector<store::SourceSpec>& sources,
                                         const LocalCaptureSettings& settings);
store::CaptureErrorCategory capture_error_category(const app::LocalCaptureError& error);

// Starts the actor: request channel (8), event broadcast (10), the loop on `executor`.
LocalCaptureActorHandle create_local_capture_actor(runtime::Executor executor,
                                                   LocalCaptureActorContext context);

}  // namespace velmora::local_capture_actor
