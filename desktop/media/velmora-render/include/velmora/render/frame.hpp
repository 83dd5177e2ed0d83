#pragma once

// The per-frame records of the video pipeline: what the renderer hands every step of a frame
// (`FrameContext`) and what the steps build and change (`FrameState` with its layers, its
// backgrounds and its cursor). The loaders fill them, the layout, zoom and animation steps
// move their values, and the drawing reads them; a finished state becomes the next frame's
// `previous`.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/render/model/timeline.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::render {

// One animated scalar: moves from `current` toward a target once per frame.
struct AnimatedValue {
    std::optional<float> velocity;  // absent at rest
    float start = 0.0f;             // where a new layer's animation starts
    float current = 0.0f;

    // At rest on a value: start and current set, no velocity.
    void settle(float value) {
        velocity.reset();
        start = value;
        current = value;
    }
};

enum class AnimationMode : std::uint32_t { Spring = 0, Linear = 1, Instant = 2 };

// How a value moves toward its target with the step dt = 1 / fps. In `Linear` mode
// `stiffness` is the rate in units per second; damping and mass serve `Spring` only.
struct AnimationConfig {
    AnimationMode mode = AnimationMode::Spring;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float mass = 0.0f;
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The cursor of a recording at a media time.
struct CursorState {
    std::optional<std::pair<float, float>> lookahead_position;  // 0.6 s after the media time
    std::optional<std::pair<float, float>> position;            // 0.06 s after the media time
    bool pressed = false;
    std::uint8_t shape = 19;  // 19: the recording gives none
};

// The animated geometry of a layer: its source rectangle, its placed rectangle, its radius.
struct LayerGeometry {
    AnimatedValue source_x;
    AnimatedValue source_y;
    AnimatedValue source_width;
    AnimatedValue source_height;
    AnimatedValue x;
    AnimatedValue y;
    AnimatedValue width;
    AnimatedValue height;
    AnimatedValue border_radius;
};

// One visible layer of a frame, loaded anew for every frame.
struct FrameLayer {
    std::optional<double> last_zoom_time;
    std::string layer;
    LayerGeometry geometry;
    AnimatedValue opacity;
    AnimationConfig geometry_animation{AnimationMode::Spring, 30.0f, 3.8f, 0.2f};
    AnimationConfig opacity_animation{AnimationMode::Linear, 3.3333333f, 0.0f, 0.0f};
    sample::VideoSamplePtr sample;
    double load_time = 0.0;
    // The source rectangle: the part of the sample that is drawn.
    std::array<float, 2> sample_origin{0.0f, 0.0f};
    float sample_width = 0.0f;
    float sample_height = 0.0f;
    Rect rect;       // the target placement in output pixels
    Rect zoom_rect;  // the placement under the screen zoom
    std::optional<CursorState> cursor;
    float border_radius = 0.0f;
    float target_opacity = 1.0f;
    float zoomed_border_radius = 0.0f;
    bool requires_synthetic_cursor = false;
    bool hide_on_cursor_overlap = false;
    bool lock_aspect_ratio = false;
    bool mirrored = false;
    bool exiting = false;
    std::optional<RenderContentKind> content_kind;
};

enum class CursorImageKind : std::uint8_t { MacArrow = 0, MacIBeam = 1, MacPointingHand = 2 };

// The drawn pointer of a frame (at most one).
struct CursorLayer {
    std::string layer;
    AnimatedValue x;
    AnimatedValue y;
    AnimatedValue width;
    AnimatedValue height;
    AnimatedValue tilt;
    AnimatedValue opacity;
    AnimationConfig follow_animation;
    AnimationConfig size_animation{AnimationMode::Spring, 14.0f, 1.5f, 0.1f};
    AnimationConfig opacity_animation{AnimationMode::Linear, 3.3333333f, 0.0f, 0.0f};
    AnimationConfig tilt_animation{AnimationMode::Spring, 2.0f, 0.5f, 0.1f};
    sample::VideoSamplePtr sample;
    Rect target_rect;
    std::optional<std::pair<float, float>> lookahead_position;
    std::optional<std::pair<float, float>> position;
    bool pressed = false;
    std::uint8_t shape = 19;
    float tilt_target = 0.0f;
    float target_opacity = 1.0f;
    CursorImageKind image_kind = CursorImageKind::MacArrow;
};

// A background of a frame; `sample` is the picture of an Image background once loaded.
struct BackgroundLayer {
    RenderBackgroundKind kind;
    sample::VideoSamplePtr sample;
};

struct FrameState {
    std::uint64_t sequence = 0;  // kept for the later steps
    std::vector<FrameLayer> layers;
    std::vector<BackgroundLayer> backgrounds;
    std::optional<CursorLayer> cursor;
    double time = 0.0;
};

// What every step of one frame reads. The timeline is a copy sharing the renderer's tracks.
struct FrameContext {
    double fps = 30.0;
    std::shared_ptr<const FrameState> previous;
    RenderTimeline timeline;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool skip_transitions = false;
    bool no_effects = false;
};

}  // namespace velmora::render
