#pragma once

// The video surface behind a window's transparent web view. It draws, for each view the page
// placed, the latest frame of the view's channel into the view's rectangle (filled or fitted,
// optionally mirrored, NV12 converted to RGB) into an image of the window's physical size,
// which the window paints under its page. Drawing is done on the CPU on the loop thread:
// every pixel centre of a view is mapped back onto the frame and sampled bilinearly.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/window/gpu.hpp"
#include "velmora/window/requests.hpp"

typedef struct _cairo cairo_t;

namespace velmora::window {

// A page may place at most this many views; a longer list is refused whole.
inline constexpr std::size_t kMaxFramebufferViews = 8;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Where a slot's frame lies in the surface (pixels) and how much of it is cut away on each
// axis (fractions, split equally between both sides).
struct FrameMetadata {
    float position[2] = {0, 0};
    float size[2] = {0, 0};
    float cropping[2] = {0, 0};
    float fill[2] = {0, 0};
};

// One drawn view: its slot follows the byte order of the channel names.
struct ViewSlot {
    std::string channel;
    FrameMetadata metadata;
    bool nv12 = false;
    bool mirrored = false;
    // The frame size the slot shows; absent when the channel has no frame yet (a 4 x 4 set of
    // transparent black stands in).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> texture;
};

class FramebufferSurface {
public:
    FramebufferSurface(std::shared_ptr<GpuContext> context, bool transparent);
    ~FramebufferSurface();
    FramebufferSurface(const FramebufferSurface&) = delete;
    FramebufferSurface& operator=(const FramebufferSurface&) = delete;

    std::uint64_t id() const { return id_; }
    void configure(pellix::PhysicalSize size) { size_ = size; }
    pellix::PhysicalSize size() const { return size_; }
    void set_dark(bool dark) { dark_ = dark; }
    bool dark() const { return dark_; }
    bool transparent() const { return transparent_; }

    // Replaces the views, one per channel (a later view of a channel replaces an earlier
    // one); a list longer than kMaxFramebufferViews keeps the old views and fails.
    Status update_views(std::vector<FramebufferView> views);
    const std::map<std::string, FramebufferView>& views() const { return views_; }

    // Transparent surfaces clear to (0,0,0,0), dark ones to (10,10,10), others to white.
    Rgba clear_colour() const;
    // What the next render draws, slot by slot.
    Result<std::vector<ViewSlot>> layout() const;
    // Draws the views into the image; a failure leaves the last image as it was.
    Status render();
    // The last drawn image: premultiplied ARGB in native 32-bit words (cairo's ARGB32), row
    // after row, image_width() words per row.
    const std::vector<std::uint32_t>& image() const { return image_; }
    std::uint32_t image_width() const { return image_size_.width; }
    std::uint32_t image_height() const { return image_size_.height; }
    // Paints the last image at physical resolution onto a widget's context of scale `scale`.
    void paint(cairo_t* cr, double scale) const;

private:
    std::shared_ptr<GpuContext> context_;
    std::uint64_t id_;
    bool transparent_;
    bool dark_ = false;
    pellix::PhysicalSize size_;
    std::map<std::string, FramebufferView> views_;
    std::vector<std::uint32_t> image_;
    pellix::PhysicalSize image_size_;
};

}  // namespace velmora::window
