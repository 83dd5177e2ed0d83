#pragma once

// The audio part of a renderer: its sample rate, the position of the next block in samples and
// the audio pipeline (`audio/pipeline.hpp`, with `render_audio_until`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::render {

struct AudioRendererOptions {
    std::optional<std::filesystem::path> deep_filter_net_model_path;
    std::optional<std::filesystem::path> nnnoiseless_model_path;
    std::optional<shared_pool::ProducerPool> pool;
    std::uint32_t sample_rate = 44100;
    bool stereo = false;
    bool auto_noise_cancelling_engine = false;
};

struct AudioPipeline;

struct AudioRenderer {
    std::uint32_t sample_rate = 44100;
    std::uint64_t position = 0;
    std::optional<shared_pool::ProducerPool> pool;
    std::shared_ptr<AudioPipeline> pipeline;
};

// "AudioRenderer only supports mono audio at the moment" for a stereo request.
Result<std::unique_ptr<AudioRenderer>> new_audio_renderer(const AudioRendererOptions& options);

}  // namespace velmora::render
