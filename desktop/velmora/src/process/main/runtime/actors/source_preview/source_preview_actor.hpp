#pragma once
// The source preview actor: which windows preview which capture sources, the local capture
// actor kept told of the union, and the preview stream routed to the native views (video
// frames) and to the pages (audio peaks). See README.md beside this file.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/main/runtime/actors/local_capture/handle.hpp"
#include "process/main/runtime/actors/source_preview/handle.hpp"
#include "process/main/runtime/actors/window/handle.hpp"
#include "process/main/runtime/framebuffer/framebuffer.hpp"
#include "process/main/runtime/runtime.hpp"
#include "velmora/runtime/executor.hpp"

namespace velmora::source_preview_actor {

inline constexpr std::string_view kLogTarget =
    "velmora::process::main::runtime::actors::source_preview";

// One window's wish for previews; the tag tells apart registrations of one window.
struct PreviewRegistration {
    window::WindowId window_id = 0;
    std::string tag;
    friend auto operator<=>(const PreviewRegistration&, const PreviewRegistration&) = default;
};

struct SourcePreviewEntry {
    // The latest registration's spec decides the configuration.
    store::SourceSpec spec;
    // Never empty while the entry is kept.
    std::set<PreviewRegistration> registrations;
};

using SourcePreviews = std::map<std::string, SourcePreviewEntry>;

// Hands frames to the native views; the program's form wraps `framebuffer::update_framebuffer`.
using FramebufferUpdate = std::function<Status(std::vector<framebuffer::FramebufferFrame>)>;

struct SourcePreviewLinks {
    local_capture_actor::LocalCaptureActorHandle local_capture;
    window_actor::WindowActorHandle window;
    FramebufferUpdate update_framebuffer;
};

// The map changes of one request (no synchronisation).
void apply_register(SourcePreviews& previews, const Register& request);
void apply_unregister(SourcePreviews& previews, const Unregister& request);
// The withdrawals a closed window leaves: one per registration of that window per source it
// previews (so copies), each naming every source whose set holds it, in map order.
std::vector<Unregister> window_withdrawals(const SourcePreviews& previews,
                                           window::WindowId window_id);

// The frame handler of the program: the registry's frames, or nothing without a registry.
FramebufferUpdate registry_framebuffer_update(
    std::shared_ptr<framebuffer::FramebufferRegistry> registry);

// Subscribes to both broadcasts at once, then starts the loop through the command actor's
// common constructor. The actor sends no commands (the command sender is dropped).
SourcePreviewActorHandle create_source_preview_actor(runtime::Executor executor,
                                                     main_runtime::CommandSender commands,
                                                     SourcePreviewLinks links);

}  // namespace velmora::source_preview_actor
