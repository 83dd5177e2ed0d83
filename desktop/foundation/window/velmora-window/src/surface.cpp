#include "velmora/window/surface.hpp"

#include <string>

namespace velmora::window {

Status FramebufferSurface::update_views(std::vector<FramebufferView> views) {
    if (views.size() > kMaxFramebufferViews)
        return Err("Too many framebuffer views: " + std::to_string(views.size()) + " (at most " +
                   std::to_string(kMaxFramebufferViews) + ")");
    views_ = std::move(views);
    return {};
}

Rgba FramebufferSurface::clear_colour() const {
    if (transparent_) return {0, 0, 0, 0};
    if (dark_) return {10, 10, 10, 255};
    return {255, 255, 255, 255};
}

}  // namespace velmora::window
