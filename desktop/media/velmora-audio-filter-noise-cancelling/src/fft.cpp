#include "velmora/audio_filter_noise_cancelling/fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <utility>

namespace velmora::audio_filter_noise_cancelling {
namespace {

struct Plans {
    fftwf_plan forward;
    fftwf_plan inverse;
};

// The planner is not thread-safe; executing a finished plan is. Plans live for the process.
Plans plans_for(std::size_t size) {
    static std::mutex mutex;
    static std::map<std::size_t, Plans> plans;
    std::lock_guard lock(mutex);
    auto it = plans.find(size);
    if (it != plans.end()) return it->second;
    RealVector real(size);
    ComplexVector bins(size / 2 + 1);
    auto* complex = reinterpret_cast<fftwf_complex*>(bins.data());
    const int n = static_cast<int>(size);
    Plans made{fftwf_plan_dft_r2c_1d(n, real.data(), complex, FFTW_ESTIMATE),
               fftwf_plan_dft_c2r_1d(n, complex, real.data(), FFTW_ESTIMATE)};
    plans.emplace(size, made);
    return made;
}

}  // namespace

RealFft::RealFft(std::size_t size) : size_(size) {
    const Plans plans = plans_for(size);
    forward_plan_ = plans.forward;
    inverse_plan_ = plans.inverse;
}

void RealFft::forward(const float* input, std::complex<float>* output) const {
    // The r2c transform does not write its input.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_plan_), const_cast<float*>(input),
                          reinterpret_cast<fftwf_complex*>(output));
}

void RealFft::inverse(std::complex<float>* input, float* output) const {
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_plan_),
                          reinterpret_cast<fftwf_complex*>(input), output);
}

}  // namespace velmora::audio_filter_noise_cancelling
