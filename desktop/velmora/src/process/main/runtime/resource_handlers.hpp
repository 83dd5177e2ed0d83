#pragma once
// The resource handlers that the main runtime registers while it starts, in their fixed order.

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::main_runtime {

// One slot per service. The media and source thumbnail services come with their actors; a slot
// left empty is skipped.
struct RuntimeResourceHandlers {
    window::ResourceHandlerPtr media;             // "media", "waveform", "thumbnail", ...
    window::ResourceHandlerPtr asset;             // "asset"
    window::ResourceHandlerPtr source_thumbnail;  // "source_thumbnail"
    window::ResourceHandlerPtr log;               // "get_logs", "list_log_sessions"
};

// The asset and log services as the program uses them (the others stay empty).
RuntimeResourceHandlers default_resource_handlers();

// Registers media, asset, source thumbnail and log in this order, each registration awaited
// before the next; the first failure ("failed to send resource manager request") ends it.
runtime::Task<Status> register_runtime_resource_handlers(window::ResourceSender sender,
                                                         RuntimeResourceHandlers handlers);

}  // namespace velmora::main_runtime
