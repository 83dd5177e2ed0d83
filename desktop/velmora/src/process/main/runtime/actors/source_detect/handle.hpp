#pragma once
// The source detect actor: runs the `source_detect` service, turns each list it sends into one
// `sources.update` (disconnected windows no open project uses split off as removals), and
// starts the service afresh on a hard refresh.

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/services.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::source_detect_actor {

inline constexpr std::size_t kSourceDetectRequestCapacity = 8;

struct ServiceMessage {
    store::SourceDetectServiceMessage message;
};
struct HardRefresh {};
using SourceDetectRequest = std::variant<ServiceMessage, HardRefresh>;

class SourceDetectActorHandle {
public:
    explicit SourceDetectActorHandle(runtime::Sender<SourceDetectRequest> requests)
        : requests_(std::move(requests)) {}
    static SourceDetectActorHandle closed() {
        return SourceDetectActorHandle(actors::closed_request_sender<SourceDetectRequest>());
    }
    // Restarts the service; the next `sources.update` carries `hard_refresh` true.
    runtime::Task<Status> request_hard_refresh() const {
        return actors::queue_request(requests_, SourceDetectRequest(HardRefresh{}));
    }
    const runtime::Sender<SourceDetectRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<SourceDetectRequest> requests_;
};

SourceDetectActorHandle create_source_detect_actor(runtime::Executor executor, ipc::IpcManager ipc,
                                                   runtime::Sender<store::GenericCommand> commands,
                                                   store::StoreView store);

// The received sources that stay (in order) and the ids split off: a disconnected window leaves
// unless a project source is bound to it.
struct SourceSplit {
    std::vector<store::SourceUpdate> sources;
    std::vector<std::string> removals;
};
SourceSplit split_source_removals(const std::vector<store::SourceMetadata>& received,
                                  const std::set<std::string>& bound);

store::SourceUpdate source_update_from_metadata(const store::SourceMetadata& metadata);

// "-> [Kind] (name=…, id=…, status=…, authorized=…, default=…)", a window's name "Redacted".
std::string source_log_line(const store::SourceMetadata& metadata);

}  // namespace velmora::source_detect_actor
