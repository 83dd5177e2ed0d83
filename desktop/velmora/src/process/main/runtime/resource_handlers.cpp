#include "process/main/runtime/resource_handlers.hpp"

#include <array>

#include "process/main/runtime/actors/asset/asset_handler.hpp"
#include "process/main/runtime/actors/log/log_handler.hpp"

namespace velmora::main_runtime {

RuntimeResourceHandlers default_resource_handlers() {
    RuntimeResourceHandlers handlers;
    handlers.asset = std::make_shared<asset_actor::AssetServiceHandler>();
    handlers.log = std::make_shared<log_actor::LogServiceHandler>();
    return handlers;
}

runtime::Task<Status> register_runtime_resource_handlers(window::ResourceSender sender,
                                                         RuntimeResourceHandlers handlers) {
    const std::array ordered{handlers.media, handlers.asset, handlers.source_thumbnail,
                             handlers.log};
    for (const window::ResourceHandlerPtr& handler : ordered) {
        if (!handler) continue;
        auto registration = window::register_resource_handler(sender, handler);
        Status registered = co_await std::move(registration);
        if (!registered.ok()) co_return registered;
    }
    co_return Status{};
}

}  // namespace velmora::main_runtime
