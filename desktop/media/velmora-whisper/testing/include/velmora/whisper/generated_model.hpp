#pragma once

// whisper.cpp model files for tests, tools and benchmarks: the real file layout (eleven
// hyperparameters, 51865 tokens, audio and text contexts 1500 and 448, 80 x 201 mel filters,
// 50257 vocabulary entries with id 220 = " ", every named tensor) with seeded random weights.
// No speech-to-text weights can be had here, so these models load and decode but say nothing
// meaningful.

#include <cstdint>
#include <string>

#include "velmora/base/result.hpp"

namespace velmora::whisper::testing {

struct GeneratedModelOptions {
    std::int32_t state = 64;
    std::int32_t heads = 1;
    std::int32_t layers = 1;
    std::uint32_t seed = 1;
};

Status write_generated_model(const std::string& path, const GeneratedModelOptions& options);

}  // namespace velmora::whisper::testing
