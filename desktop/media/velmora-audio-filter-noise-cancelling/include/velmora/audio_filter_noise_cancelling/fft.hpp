#pragma once

// The real FFT both engines use: forward transform of N real samples into N/2 + 1 complex
// bins and its inverse, both unnormalised (inverse(forward(x)) = N x). Plans are made once per
// size, with the deterministic estimate planner, and shared by every transform of that size.

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace velmora::audio_filter_noise_cancelling {

// Buffers handed to the transforms must be SIMD-aligned like those the plans were made with.
template <typename T>
struct FftAllocator {
    using value_type = T;
    FftAllocator() = default;
    template <typename U>
    FftAllocator(const FftAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::aligned_alloc(64, ((n * sizeof(T) + 63) / 64) * 64);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <typename U>
    bool operator==(const FftAllocator<U>&) const {
        return true;
    }
};

using RealVector = std::vector<float, FftAllocator<float>>;
using ComplexVector = std::vector<std::complex<float>, FftAllocator<std::complex<float>>>;

class RealFft {
public:
    explicit RealFft(std::size_t size);

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }

    // `input` holds size() samples (left unchanged), `output` bins() values.
    void forward(const float* input, std::complex<float>* output) const;
    // `input` holds bins() values and is used as working space (overwritten); the imaginary
    // parts of the first and last bin are taken as zero. `output` holds size() samples.
    void inverse(std::complex<float>* input, float* output) const;

private:
    std::size_t size_;
    void* forward_plan_;
    void* inverse_plan_;
};

}  // namespace velmora::audio_filter_noise_cancelling
