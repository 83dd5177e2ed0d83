// The compositor's kernels, written once with Highway and compiled for every instruction set it
// knows; the best one for the machine is chosen at run time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "src/video/pipeline/surface/effects.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "src/video/pipeline/surface/effects.hpp"

HWY_BEFORE_NAMESPACE();
namespace velmora::render::effects::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void ConvolveRow(const float* in, float* out, std::size_t n, const float* weights,
                 std::size_t taps) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        auto acc = hn::Zero(d);
        for (std::size_t k = 0; k < taps; ++k) {
            acc = hn::MulAdd(hn::Set(d, weights[k]), hn::LoadU(d, in + i + k), acc);
        }
        hn::StoreU(acc, d, out + i);
    }
    for (; i < n; ++i) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) acc = std::fma(weights[k], in[i + k], acc);
        out[i] = acc;
    }
}

void AddScaledRow(const float* in, float* out, std::size_t n, float weight) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto w = hn::Set(d, weight);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        hn::StoreU(hn::MulAdd(w, hn::LoadU(d, in + i), hn::LoadU(d, out + i)), d, out + i);
    }
    for (; i < n; ++i) out[i] = std::fma(weight, in[i], out[i]);
}

void AlphaOfRow(const std::uint8_t* bgra, float* alpha, std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const std::size_t lanes = hn::Lanes(df);
    const auto scale = hn::Set(df, 1.0f / 255.0f);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto px = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(bgra + 4 * i));
        const auto a = hn::ShiftRight<24>(hn::BitCast(hn::RebindToUnsigned<decltype(df)>(), px));
        hn::StoreU(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, a)), scale), df, alpha + i);
    }
    for (; i < n; ++i) alpha[i] = bgra[4 * i + 3] * (1.0f / 255.0f);
}

void MotionBlurRow(const MotionBlur& b, int x0, int y, std::size_t n, std::uint8_t* out) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const std::size_t lanes = hn::Lanes(df);
    constexpr int kSamples = 20;
    const float py = static_cast<float>(y) + 0.5f;
    const float ny = (py - b.cur_y) / b.cur_h;
    const float my = py - (ny * b.prev_h + b.prev_y);
    const auto v_zero = hn::Zero(df);
    const auto v_one = hn::Set(df, 1.0f);
    const auto v_w = hn::Set(df, static_cast<float>(b.width));
    const auto v_h = hn::Set(df, static_cast<float>(b.height));
    const auto iota = hn::Iota(df, 0.0f);
    const auto* pixels = reinterpret_cast<const std::int32_t*>(b.image);
    const auto stride_px = static_cast<std::int32_t>(b.stride / 4);
    const auto mask8 = hn::Set(di, 0xFF);

    for (std::size_t i = 0; i < n; i += lanes) {
        const std::size_t count = std::min(lanes, n - i);
        const auto px =
            hn::Add(hn::Set(df, static_cast<float>(x0 + static_cast<int>(i)) + 0.5f), iota);
        const auto nx = hn::Div(hn::Sub(px, hn::Set(df, b.cur_x)), hn::Set(df, b.cur_w));
        const auto mx = hn::Sub(px, hn::MulAdd(nx, hn::Set(df, b.prev_w), hn::Set(df, b.prev_x)));
        auto sb = v_zero, sg = v_zero, sr = v_zero, sa = v_zero;
        for (int k = 0; k < kSamples; ++k) {
            const float power = 1.0f - b.strength * static_cast<float>(k) / kSamples;
            // Position in the image's pixel space (pixel centres at +0.5).
            const auto fx = hn::Sub(hn::MulAdd(mx, hn::Set(df, power), px),
                                    hn::Set(df, static_cast<float>(b.ox) + 0.5f));
            const float fys = py + my * power - (static_cast<float>(b.oy) + 0.5f);
            const auto fy = hn::Set(df, fys);
            const auto x0f = hn::Floor(fx);
            const auto y0f = hn::Floor(fy);
            const auto wx = hn::Sub(fx, x0f);
            const auto wy = hn::Sub(fy, y0f);
            const auto xi = hn::ConvertTo(di, x0f);
            const auto yi = hn::ConvertTo(di, y0f);
            auto cb = v_zero, cg = v_zero, cr = v_zero, ca = v_zero;
            for (int corner = 0; corner < 4; ++corner) {
                const int cx = corner & 1, cy = corner >> 1;
                const auto sxv = hn::Add(xi, hn::Set(di, cx));
                const auto syv = hn::Add(yi, hn::Set(di, cy));
                const auto fsx = hn::ConvertTo(df, sxv);
                const auto fsy = hn::ConvertTo(df, syv);
                // Transparent outside the image: no read leaves it.
                const auto inside = hn::And(hn::And(hn::Ge(fsx, v_zero), hn::Lt(fsx, v_w)),
                                            hn::And(hn::Ge(fsy, v_zero), hn::Lt(fsy, v_h)));
                const auto safe_x = hn::IfThenElseZero(hn::RebindMask(di, inside), sxv);
                const auto safe_y = hn::IfThenElseZero(hn::RebindMask(di, inside), syv);
                const auto index = hn::Add(hn::Mul(safe_y, hn::Set(di, stride_px)), safe_x);
                auto p = hn::GatherIndex(di, pixels, index);
                p = hn::IfThenElseZero(hn::RebindMask(di, inside), p);
                const auto w = hn::Mul(cx ? wx : hn::Sub(v_one, wx), cy ? wy : hn::Sub(v_one, wy));
                cb = hn::MulAdd(w, hn::ConvertTo(df, hn::And(p, mask8)), cb);
                cg = hn::MulAdd(w, hn::ConvertTo(df, hn::And(hn::ShiftRight<8>(p), mask8)), cg);
                cr = hn::MulAdd(w, hn::ConvertTo(df, hn::And(hn::ShiftRight<16>(p), mask8)), cr);
                ca = hn::MulAdd(w, hn::ConvertTo(df, hn::And(hn::ShiftRight<24>(p), mask8)), ca);
            }
            sb = hn::Add(sb, cb);
            sg = hn::Add(sg, cg);
            sr = hn::Add(sr, cr);
            sa = hn::Add(sa, ca);
        }
        const auto scale = hn::Set(df, 1.0f / kSamples);
        const auto half = hn::Set(df, 0.5f);
        const auto vmax = hn::Set(df, 255.0f);
        auto to_i = [&](decltype(sb) v) {
            return hn::ConvertTo(di, hn::Min(hn::MulAdd(v, scale, half), vmax));
        };
        const auto packed =
            hn::Or(hn::Or(to_i(sb), hn::ShiftLeft<8>(to_i(sg))),
                   hn::Or(hn::ShiftLeft<16>(to_i(sr)), hn::ShiftLeft<24>(to_i(sa))));
        alignas(64) std::int32_t buffer[64];
        hn::Store(packed, di, buffer);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(buffer), count * 4, out + 4 * i);
    }
}

void CompositeRow(std::uint8_t* dst, const std::uint8_t* content, const float* shadow,
                  std::size_t n, float opacity) {
    for (std::size_t i = 0; i < n; ++i) {
        float cb = 0, cg = 0, cr = 0, ca = 0;
        if (content != nullptr) {
            cb = content[4 * i] * (1.0f / 255.0f);
            cg = content[4 * i + 1] * (1.0f / 255.0f);
            cr = content[4 * i + 2] * (1.0f / 255.0f);
            ca = content[4 * i + 3] * (1.0f / 255.0f);
        }
        const float s = shadow != nullptr ? shadow[i] : 0.0f;
        const float ga = (ca + s * (1.0f - ca)) * opacity;
        if (ga <= 0.0f) continue;
        const float keep = 1.0f - ga;
        std::uint8_t* p = dst + 4 * i;
        const float out[4] = {cb * opacity * 255.0f + p[0] * keep,
                              cg * opacity * 255.0f + p[1] * keep,
                              cr * opacity * 255.0f + p[2] * keep, ga * 255.0f + p[3] * keep};
        for (int c = 0; c < 4; ++c) {
            p[c] = static_cast<std::uint8_t>(std::min(255.0f, out[c] + 0.5f));
        }
    }
}

}  // namespace velmora::render::effects::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmora::render::effects {

HWY_EXPORT(ConvolveRow);
HWY_EXPORT(AddScaledRow);
HWY_EXPORT(AlphaOfRow);
HWY_EXPORT(MotionBlurRow);
HWY_EXPORT(CompositeRow);

void convolve_row(const float* in, float* out, std::size_t n, const float* weights,
                  std::size_t taps) {
    HWY_DYNAMIC_DISPATCH(ConvolveRow)(in, out, n, weights, taps);
}
void add_scaled_row(const float* in, float* out, std::size_t n, float weight) {
    HWY_DYNAMIC_DISPATCH(AddScaledRow)(in, out, n, weight);
}
void alpha_of_row(const std::uint8_t* bgra, float* alpha, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(AlphaOfRow)(bgra, alpha, n);
}
void motion_blur_row(const MotionBlur& blur, int x0, int y, std::size_t n, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(MotionBlurRow)(blur, x0, y, n, out);
}
void composite_row(std::uint8_t* dst, const std::uint8_t* content, const float* shadow,
                   std::size_t n, float opacity) {
    HWY_DYNAMIC_DISPATCH(CompositeRow)(dst, content, shadow, n, opacity);
}

}  // namespace velmora::render::effects
#endif
