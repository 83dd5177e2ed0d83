#include "velmora/export_timeline/fcp7/types.hpp"

#include <sys/random.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace velmora::export_timeline::fcp7 {

namespace {

std::uint64_t random_seed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        seed =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return seed;
}

std::mt19937_64& thread_generator() {
    thread_local std::mt19937_64 generator(random_seed());
    return generator;
}

}  // namespace

std::string_view media_type_text(XmemlMediaType type) {
    return type == XmemlMediaType::Video ? "video" : "audio";
}

Result<std::string> generate_unique_id(XmemlContext& context, std::string_view base) {
    if (!context.used_ids.contains(base)) {
        context.used_ids.emplace(base);
        return std::string(base);
    }
    std::uniform_int_distribution<std::uint32_t> draw(0, 99999);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = std::string(base) + "_" + std::to_string(draw(thread_generator()));
        if (!context.used_ids.contains(candidate)) {
            context.used_ids.insert(candidate);
            return candidate;
        }
    }
    return Err("Failed to generate a unique ID for " + std::string(base));
}

std::uint32_t seconds_to_frames(double seconds, std::uint32_t timebase) {
    const double frames = std::round(seconds * static_cast<double>(timebase));
    if (std::isnan(frames) || frames <= 0.0) return 0;
    if (frames >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(frames);
}

}  // namespace velmora::export_timeline::fcp7
