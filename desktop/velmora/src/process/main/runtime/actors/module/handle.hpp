#pragma once
// What other actors hold of the module actor: its request channel (1024 places). A module is a
// downloadable speech model; its path is answered once the file is known to be good.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/app/model/runtime.hpp"

namespace velmora::module_actor {

inline constexpr std::size_t kModuleRequestCapacity = 1024;

// Asks for the module; the reply, when given, gets its path once it is ready, or the failure of
// its initialisation.
struct EnsureReady {
    app::WhisperModel module;
    std::optional<runtime::OneshotSender<Result<std::filesystem::path>>> reply;
};
// From an initialisation task: the file at `path` passed verification.
struct ModuleReady {
    app::WhisperModel module;
    std::filesystem::path path;
};
// From an initialisation task: the module could not be made ready.
struct ModuleFailed {
    app::WhisperModel module;
    Error error;
};

using ModuleRequest = std::variant<EnsureReady, ModuleReady, ModuleFailed>;

class ModuleActorHandle {
public:
    explicit ModuleActorHandle(runtime::Sender<ModuleRequest> requests)
        : requests_(std::move(requests)) {}
    static ModuleActorHandle closed() {
        return ModuleActorHandle(actors::closed_request_sender<ModuleRequest>());
    }

    // The module's local path once it is ready; the failure of its initialisation ("Module
    // <module> is not available: …"); "channel closed" once the actor has ended.
    runtime::Task<Result<std::filesystem::path>> get_module_path(app::WhisperModel module) const {
        return actors::ask_actor<std::filesystem::path>(
            requests_, [module](runtime::OneshotSender<Result<std::filesystem::path>> reply) {
                return ModuleRequest(EnsureReady{module, std::move(reply)});
            });
    }
    // Asks for the module without waiting for it.
    runtime::Task<Status> preload_module(app::WhisperModel module) const {
        return actors::queue_request(requests_, ModuleRequest(EnsureReady{module, std::nullopt}));
    }

    const runtime::Sender<ModuleRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<ModuleRequest> requests_;
};

}  // namespace velmora::module_actor
