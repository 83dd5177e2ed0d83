#pragma once

// The hand-vectorised kernels of the compositor (Highway, dispatched to the best instruction
// set of the machine at run time).

#include <cstddef>
#include <cstdint>

namespace velmora::render::effects {

// out[i] = sum over k in [0, taps) of weights[k] * in[i + k], for i in [0, n).
void convolve_row(const float* in, float* out, std::size_t n, const float* weights,
                  std::size_t taps);
// out[i] += weight * in[i], for i in [0, n).
void add_scaled_row(const float* in, float* out, std::size_t n, float weight);
// alpha[i] = bgra[4 i + 3] / 255.
void alpha_of_row(const std::uint8_t* bgra, float* alpha, std::size_t n);

// The 20-tap motion blur of one row: for output pixel i at canvas (x0 + i + 0.5, y + 0.5), the
// mean of 20 bilinear samples of `image` (premultiplied BGRA, w × h, origin (ox, oy) on the
// canvas, transparent outside) at p + motion(p) × (1 - strength × k / 20), where
// motion(p) = p - (prev_origin + (p - cur_origin) / cur_size × prev_size).
struct MotionBlur {
    const std::uint8_t* image;
    std::size_t stride;
    int width, height, ox, oy;
    float cur_x, cur_y, cur_w, cur_h;
    float prev_x, prev_y, prev_w, prev_h;
    float strength;
};
void motion_blur_row(const MotionBlur& blur, int x0, int y, std::size_t n, std::uint8_t* out);

// dst = (content + shadow_black) × opacity over dst, per pixel of a row: content premultiplied
// BGRA (or null for none), shadow the shadow's alpha in [0, 1] (or null).
void composite_row(std::uint8_t* dst, const std::uint8_t* content, const float* shadow,
                   std::size_t n, float opacity);

}  // namespace velmora::render::effects
