#pragma once

// The per-frame transformer chain: the load steps collect what a frame shows (layers, layers
// kept from the previous frame, leaving layers, the pointer, the background), then the
// synchronous steps lay out, animate and draw it on the canvas.

#include <optional>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/render/frame.hpp"
#include "velmora/render/source.hpp"
#include "velmora/render/surface.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::render {

// ---- load steps

runtime::Task<Result<std::optional<FrameLayer>>> load_layer_frame(const FrameContext& context,
                                                                  VideoSourceManager& sources,
                                                                  const FrameState& state,
                                                                  std::string layer);
runtime::Task<Status> load_layers(const FrameContext& context, VideoSourceManager& sources,
                                  FrameState& state);
void preserve_missing_layers(const FrameContext& context, FrameState& state);
void load_exiting_layers(const FrameContext& context, FrameState& state);
runtime::Task<Status> load_cursor(const FrameContext& context, VideoSourceManager& sources,
                                  FrameState& state);
runtime::Task<void> load_backgrounds(const FrameContext& context, VideoSourceManager& sources,
                                     FrameState& state);

// Shape 2: I-beam; 1: pointing hand; anything else: arrow.
CursorImageKind cursor_image_for_shape(std::uint8_t shape);

// ---- animation and zoom

void step_value(AnimatedValue& value, const AnimatedValue* previous, float target,
                const AnimationConfig& config, float dt);
void step_rect_animation(const Rect& target, const AnimationConfig& position,
                         const AnimationConfig& size, AnimatedValue& x, AnimatedValue& y,
                         AnimatedValue& width, AnimatedValue& height, const AnimatedValue* px,
                         const AnimatedValue* py, const AnimatedValue* pwidth,
                         const AnimatedValue* pheight, double fps);
void apply_screen_zoom(const FrameContext& context, FrameState& frame);
void step_layer_transitions(const FrameContext& context, FrameState& frame);
void hide_layers_under_cursor(const FrameContext& context, FrameState& frame);
void step_layer_opacity(const FrameContext& context, FrameState& frame);

// ---- the pointer

// Hotspots as fractions of the picture: arrow, I-beam, pointing hand.
std::pair<float, float> cursor_hotspot(CursorImageKind kind);
void place_cursor(const FrameContext& context, FrameState& frame);
void animate_cursor(const FrameContext& context, FrameState& frame);
Status render_cursor(const FrameContext& context, const FrameState& frame, Canvas& canvas);

// ---- drawing

// Equal background kinds: the same colours, or paths equal component by component.
bool same_background(const RenderBackgroundKind& a, const RenderBackgroundKind& b);

Status render_background(const FrameContext& context, const FrameState& frame, Canvas& canvas);
Status render_layers(const FrameContext& context, const FrameState& frame, Canvas& canvas);

// ---- the chain

runtime::Task<Status> run_render_transformers(const FrameContext& context,
                                              VideoSourceManager& sources, FrameState& state,
                                              Canvas& canvas);

// Float to integer with saturation; NaN gives 0.
std::int32_t saturating_i32(double v);
std::uint32_t saturating_u32(double v);
std::uint64_t saturating_u64(double v);

}  // namespace velmora::render
