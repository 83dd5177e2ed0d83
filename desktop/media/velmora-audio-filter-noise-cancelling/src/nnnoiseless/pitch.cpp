#include "velmora/audio_filter_noise_cancelling/nnnoiseless/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {
namespace {

constexpr int kMaxPeriod = 768;
constexpr int kHalfMax = 384;  // longest lag at half rate
constexpr int kHalfFrame = 480;
constexpr int kHalfMinPeriod = 30;

float inner(const float* x, const float* y, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

struct BestTwo {
    int first = 0;
    int second = 1;
};

BestTwo best_two(std::span<const float> c, const float* y, int len) {
    float syy = 1.0f;
    for (int j = 0; j < len; ++j) syy += y[j] * y[j];
    float num[2] = {-1.0f, -1.0f}, den[2] = {0.0f, 0.0f};
    BestTwo best;
    for (int l = 0; l < static_cast<int>(c.size()); ++l) {
        if (c[l] > 0.0f) {
            const float n = c[l] * c[l];
            if (n * den[1] > num[1] * syy) {
                if (n * den[0] > num[0] * syy) {
                    num[1] = num[0];
                    den[1] = den[0];
                    best.second = best.first;
                    num[0] = n;
                    den[0] = syy;
                    best.first = l;
                } else {
                    num[1] = n;
                    den[1] = syy;
                    best.second = l;
                }
            }
        }
        syy += y[l + len] * y[l + len] - y[l] * y[l];
        syy = std::max(1.0f, syy);
    }
    return best;
}

float pitch_gain(float xy, float xx, float yy) {
    return xy / std::sqrt(1.0f + xx * yy);
}

int fine_offset(float a, float m, float z) {
    if (z - a > 0.7f * (m - a)) return 1;
    if (a - z > 0.7f * (m - z)) return -1;
    return 0;
}

}  // namespace

void pitch_cross_correlation(std::span<const float> x, std::span<const float> y,
                             std::span<float> out) {
    const int len = static_cast<int>(x.size());
    const int lags = static_cast<int>(out.size());
    int l = 0;
    // Four lags per pass over the reference.
    for (; l + 4 <= lags; l += 4) {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        const float* yl = y.data() + l;
        for (int i = 0; i < len; ++i) {
            const float xi = x[i];
            s0 += xi * yl[i];
            s1 += xi * yl[i + 1];
            s2 += xi * yl[i + 2];
            s3 += xi * yl[i + 3];
        }
        out[l] = s0;
        out[l + 1] = s1;
        out[l + 2] = s2;
        out[l + 3] = s3;
    }
    for (; l < lags; ++l) out[l] = inner(x.data(), y.data() + l, len);
}

std::size_t PitchTracker::find_period(std::span<const float> x) {
    if (x.size() != kPitchBufferSize) {
        std::fputs("assertion failed: pitch buffer holds 1728 samples\n", stderr);
        std::abort();
    }
    float* lp = half_.data();
    constexpr int kHalf = 864;

    // Stage 1: half rate, whitened by a fourth-order predictor.
    for (int i = 1; i < kHalf; ++i)
        lp[i] = 0.5f * (0.5f * (x[2 * i - 1] + x[2 * i + 1]) + x[2 * i]);
    lp[0] = 0.5f * (0.5f * x[1] + x[0]);

    float ac[5];
    pitch_cross_correlation(std::span<const float>(lp, kHalf - 4),
                            std::span<const float>(lp, kHalf), std::span<float>(ac, 5));
    for (int k = 0; k < 5; ++k) {
        float d = 0.0f;
        for (int i = k + kHalf - 4; i < kHalf; ++i) d += lp[i] * lp[i - k];
        ac[k] += d;
    }
    ac[0] *= 1.0001f;
    for (int k = 1; k < 5; ++k) {
        const float w = 0.008f * static_cast<float>(k);
        ac[k] -= ac[k] * w * w;
    }

    float lpc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (ac[0] != 0.0f) {
        float err = ac[0];
        for (int i = 0; i < 4; ++i) {
            float rr = 0.0f;
            for (int j = 0; j < i; ++j) rr += lpc[j] * ac[i - j];
            rr += ac[i + 1];
            const float r = -rr / err;
            lpc[i] = r;
            for (int j = 0; j < (i + 1) / 2; ++j) {
                const float a = lpc[j], b = lpc[i - 1 - j];
                lpc[j] = a + r * b;
                lpc[i - 1 - j] = b + r * a;
            }
            err -= r * r * err;
            if (err < 0.001f * ac[0]) break;
        }
    }
    float c1 = 0.9f;
    for (int i = 0; i < 4; ++i) {
        lpc[i] *= c1;
        c1 *= 0.9f;
    }
    const float b[5] = {lpc[0] + 0.8f, lpc[1] + 0.8f * lpc[0], lpc[2] + 0.8f * lpc[1],
                        lpc[3] + 0.8f * lpc[2], 0.8f * lpc[3]};
    float mem[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int n = 0; n < kHalf; ++n) {
        const float v = lp[n];
        lp[n] = v + b[0] * mem[0] + b[1] * mem[1] + b[2] * mem[2] + b[3] * mem[3] + b[4] * mem[4];
        mem[4] = mem[3];
        mem[3] = mem[2];
        mem[2] = mem[1];
        mem[1] = mem[0];
        mem[0] = v;
    }

    // Stage 2: coarse search at quarter rate, fine search at half rate.
    for (int j = 0; j < 240; ++j) reference_[j] = lp[kHalfMax + 2 * j];
    for (int j = 0; j < 387; ++j) search_[j] = lp[2 * j];
    std::array<float, 147> coarse{};
    pitch_cross_correlation(reference_, search_, coarse);
    const BestTwo quarter = best_two(coarse, search_.data(), 240);

    for (int l = 0; l < 294; ++l) {
        correlation_[l] = 0.0f;
        if (std::abs(l - 2 * quarter.first) > 2 && std::abs(l - 2 * quarter.second) > 2) continue;
        correlation_[l] = std::max(-1.0f, inner(lp + kHalfMax, lp + l, kHalfFrame));
    }
    const int best = best_two(correlation_, lp, kHalfFrame).first;
    int offset = 0;
    if (best > 0 && best < 293)
        offset = fine_offset(correlation_[best - 1], correlation_[best], correlation_[best + 1]);
    const int coarse_period = kMaxPeriod - (2 * best - offset);
    const int t0 = std::min(coarse_period / 2, kHalfMax - 1);

    // Stage 3: remove period doubling.
    const float* v = lp + kHalfMax;
    const int prev = static_cast<int>(last_period_ / 2);
    const float xx = inner(v, v, kHalfFrame);
    const float xy0 = inner(v, v - t0, kHalfFrame);
    energy_[0] = xx;
    float yy = xx;
    for (int i = 1; i <= kHalfMax; ++i) {
        yy += v[-i] * v[-i] - v[kHalfFrame - i] * v[kHalfFrame - i];
        energy_[i] = std::max(0.0f, yy);
    }
    const float g0 = pitch_gain(xy0, xx, energy_[t0]);
    float g = g0;
    int t = t0;
    float best_xy = xy0, best_yy = energy_[t0];
    static constexpr int kSecondCheck[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
    for (int k = 2; k <= 15; ++k) {
        const int t1 = (2 * t0 + k) / (2 * k);
        if (t1 < kHalfMinPeriod) break;
        int t1b;
        if (k == 2)
            t1b = t0 + t1 > kHalfMax ? t0 : t0 + t1;
        else
            t1b = (2 * kSecondCheck[k] * t0 + k) / (2 * k);
        const float xy1 = 0.5f * (inner(v, v - t1, kHalfFrame) + inner(v, v - t1b, kHalfFrame));
        const float yy1 = 0.5f * (energy_[t1] + energy_[t1b]);
        const float g1 = pitch_gain(xy1, xx, yy1);
        float cont = 0.0f;
        if (std::abs(t1 - prev) <= 1)
            cont = last_gain_;
        else if (std::abs(t1 - prev) <= 2 && 5 * k * k < t0)
            cont = 0.5f * last_gain_;
        const float threshold = t1 < 3 * kHalfMinPeriod ? std::max(0.4f, 0.85f * g0 - cont)
                                                        : std::max(0.3f, 0.7f * g0 - cont);
        if (g1 > threshold) {
            best_xy = xy1;
            best_yy = yy1;
            t = t1;
            g = g1;
        }
    }
    best_xy = std::max(0.0f, best_xy);
    float pg = best_yy <= best_xy ? 1.0f : best_xy / (best_yy + 1.0f);
    float q[3];
    for (int j = 0; j < 3; ++j) q[j] = inner(v, v - (t + j - 1), kHalfFrame);
    const int o2 = fine_offset(q[0], q[1], q[2]);
    pg = std::min(pg, g);
    const int period = std::max(60, 2 * t + o2);
    last_period_ = static_cast<std::size_t>(period);
    last_gain_ = pg;
    return last_period_;
}

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
