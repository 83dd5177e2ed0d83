#pragma once

// The video surface behind a window's transparent web view. Until the GPU views exist it paints
// only its clear colour and keeps the views the page placed.

#include <cstdint>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window {

// A page may place at most this many views; a longer list is refused whole.
inline constexpr std::size_t kMaxFramebufferViews = 8;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class FramebufferSurface {
public:
    explicit FramebufferSurface(bool transparent) : transparent_(transparent) {}

    void configure(pellix::PhysicalSize size) { size_ = size; }
    pellix::PhysicalSize size() const { return size_; }
    void set_dark(bool dark) { dark_ = dark; }
    bool dark() const { return dark_; }

    // Replaces the views; more than kMaxFramebufferViews keeps the old ones and fails.
    Status update_views(std::vector<FramebufferView> views);
    const std::vector<FramebufferView>& views() const { return views_; }

    // Transparent surfaces clear to (0,0,0,0), dark ones to (10,10,10), others to white.
    Rgba clear_colour() const;
    Status push_channel_data(const ChannelFrame&) { return {}; }
    Status render() { return {}; }

private:
    bool transparent_;
    bool dark_ = false;
    pellix::PhysicalSize size_;
    std::vector<FramebufferView> views_;
};

}  // namespace velmora::window
