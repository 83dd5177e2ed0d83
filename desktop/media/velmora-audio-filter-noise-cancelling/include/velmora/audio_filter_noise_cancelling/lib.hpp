#pragma once

// The noise-cancelling link of the 48 kHz audio graph: reads mono audio through a SampleBuffer,
// hands 10 ms hops to nnnoiseless or to DeepFilterNet and blends the result with the raw
// signal by strength.

#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/audio_filter/buffer.hpp"
#include "velmora/audio_filter/source.hpp"
#include "velmora/audio_filter_noise_cancelling/deepfilternet/inference.hpp"
#include "velmora/audio_filter_noise_cancelling/model_slot.hpp"
#include "velmora/audio_filter_noise_cancelling/nnnoiseless/mod.hpp"

namespace velmora::audio_filter_noise_cancelling {

inline constexpr const char* kLogTarget = "velmora_audio_filter_noise_cancelling";
inline constexpr std::size_t kHop = 480;

enum class NoiseCancellingEngine : std::uint8_t { DeepFilterNet = 0, NnNoiseless = 1 };

using SharedDeepFilterNetSlot = std::shared_ptr<ModelSlot<deepfilternet::DeepFilterNetEngine>>;

// The two model paths with their shared slots; copies share the slots.
struct NoiseCancellingModels {
    std::filesystem::path deepfilternet_path;
    SharedDeepFilterNetSlot deepfilternet_slot;
    std::filesystem::path nnnoiseless_path;
    nnnoiseless::SharedNoiseModelSlot nnnoiseless_slot;
};

// The directory the models ship in: resources/ beside the program.
std::filesystem::path default_models_directory();

// Absent paths default to the files in default_models_directory(). Opens no file.
Result<NoiseCancellingModels> load_noise_cancelling_models(
    std::optional<std::filesystem::path> deepfilternet_path,
    std::optional<std::filesystem::path> nnnoiseless_path);

class NnNoiselessEngine {
public:
    NnNoiselessEngine(std::filesystem::path model_path, nnnoiseless::SharedNoiseModelSlot slot);

    audio_filter::AudioReadResult process_block(audio_filter::SampleBuffer& buffer,
                                                std::uint64_t channels, std::span<float> output,
                                                float strength);

private:
    Status ensure_model();

    std::filesystem::path model_path_;
    std::optional<nnnoiseless::NoiseModel> model_;
    nnnoiseless::SharedNoiseModelSlot slot_;
    std::unique_ptr<nnnoiseless::FrameDenoiser> denoiser_;
    std::array<float, kHop> input_{}, dry_{}, scaled_{}, wet_{};
};

class DeepFilterNetDriver {
public:
    DeepFilterNetDriver(std::filesystem::path model_path, SharedDeepFilterNetSlot slot);

    audio_filter::AudioReadResult process_block(audio_filter::SampleBuffer& buffer,
                                                std::uint64_t channels, std::span<float> output,
                                                float strength);

private:
    Status ensure_engine();

    std::optional<deepfilternet::DeepFilterNetEngine> engine_;
    std::filesystem::path model_path_;
    SharedDeepFilterNetSlot slot_;
    std::array<float, kHop> input_{}, enhanced_{}, dry_{};
    // The raw input of the engine's latency: the dry part of a blend is the raw sample of the
    // same instant as the enhanced one.
    std::vector<float> dry_line_;
};

class NoiseCancellingAudioFilter final : public audio_filter::AudioSource {
public:
    static Result<std::shared_ptr<NoiseCancellingAudioFilter>> create(
        const NoiseCancellingModels& models, audio_filter::AudioSourcePtr upstream);

    void set_strength(float strength);
    void set_engine(NoiseCancellingEngine engine);
    float strength() const { return strength_; }
    NoiseCancellingEngine engine() const { return engine_; }

    Status seek(std::int64_t position) override;
    audio_filter::AudioReadResult read(std::uint64_t channel_count,
                                       std::span<float> buffer) override;

private:
    NoiseCancellingAudioFilter(const NoiseCancellingModels& models,
                               audio_filter::AudioSourcePtr upstream);

    audio_filter::BorrowFlag borrow_;
    DeepFilterNetDriver deepfilternet_;
    NnNoiselessEngine nnnoiseless_;
    audio_filter::SampleBuffer buffer_;
    float strength_ = 0.0f;
    NoiseCancellingEngine engine_ = NoiseCancellingEngine::NnNoiseless;
};

}  // namespace velmora::audio_filter_noise_cancelling
