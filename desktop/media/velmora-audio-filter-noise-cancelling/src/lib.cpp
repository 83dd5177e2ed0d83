#include "velmora/audio_filter_noise_cancelling/lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "velmora/log/log.hpp"

namespace velmora::audio_filter_noise_cancelling {
namespace {

using audio_filter::AudioReadResult;

// A path as debug text: in double quotes, backslashes and quotes escaped.
std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int err = errno;
        return Err(fmt::format("{} (os error {})", std::strerror(err), err));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) return Err(fmt::format("{} (os error {})", std::strerror(err), err));
    return bytes;
}

[[noreturn]] void assertion(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// output = output * strength + dry * (1 - strength) below 0.99; a NaN strength is not below.
void blend(std::span<float> output, std::span<const float> dry, float strength) {
    if (!(strength < 0.99f)) return;
    for (std::size_t i = 0; i < kHop; ++i)
        output[i] = output[i] * strength + dry[i] * (1.0f - strength);
}

}  // namespace

std::filesystem::path default_models_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto dir = ec ? std::filesystem::current_path() : exe.parent_path();
    if (dir.filename() == "tests") dir = dir.parent_path() / "bin";
    return dir / "resources";
}

Result<NoiseCancellingModels> load_noise_cancelling_models(
    std::optional<std::filesystem::path> deepfilternet_path,
    std::optional<std::filesystem::path> nnnoiseless_path) {
    NoiseCancellingModels models;
    models.deepfilternet_path = deepfilternet_path
                                    ? *deepfilternet_path
                                    : default_models_directory() / "deepfilternet.tar.gz";
    models.nnnoiseless_path =
        nnnoiseless_path ? *nnnoiseless_path : default_models_directory() / "nnnoiseless.rnn";
    log::info(kLogTarget, "Loading DeepFilterNet model from {}",
              debug_quoted(models.deepfilternet_path.string()));
    log::info(kLogTarget, "Loading NnNoiseless model from {}",
              debug_quoted(models.nnnoiseless_path.string()));
    models.deepfilternet_slot = std::make_shared<ModelSlot<deepfilternet::DeepFilterNetEngine>>();
    models.nnnoiseless_slot = std::make_shared<ModelSlot<nnnoiseless::NoiseModel>>();
    return models;
}

// ---- nnnoiseless

NnNoiselessEngine::NnNoiselessEngine(std::filesystem::path model_path,
                                     nnnoiseless::SharedNoiseModelSlot slot)
    : model_path_(std::move(model_path)), slot_(std::move(slot)) {}

Status NnNoiselessEngine::ensure_model() {
    if (model_) return ok();
    return slot_->with([&](std::optional<nnnoiseless::NoiseModel>& shared) -> Status {
        if (shared) {
            model_ = nnnoiseless::copy_noise_model(*shared);
            return ok();
        }
        const auto bytes = VELMORA_TRY(read_whole_file(model_path_));
        auto parsed = nnnoiseless::parse_noise_model(bytes);
        if (!parsed) return Err("Could not load model from bytes");
        shared = nnnoiseless::copy_noise_model(*parsed);
        model_ = std::move(parsed);
        return ok();
    });
}

AudioReadResult NnNoiselessEngine::process_block(audio_filter::SampleBuffer& buffer,
                                                 std::uint64_t channels, std::span<float> output,
                                                 float strength) {
    if (channels != 1) assertion("nnnoiseless only supports mono audio (currently)");
    if (output.size() < kHop)
        return AudioReadResult::failure(Error("the output buffer holds fewer than 480 samples"));
    if (auto st = ensure_model(); !st.ok()) return AudioReadResult::failure(std::move(st).error());
    if (!denoiser_)
        denoiser_ =
            std::make_unique<nnnoiseless::FrameDenoiser>(nnnoiseless::copy_noise_model(*model_));
    auto read = buffer.read_frames(kHop, 1, input_);
    if (!read.is_data()) return read;
    const std::size_t n = std::min<std::size_t>(read.frames, kHop);
    std::fill(input_.begin() + n, input_.end(), 0.0f);
    for (std::size_t i = 0; i < kHop; ++i) scaled_[i] = input_[i] * 32767.0f;
    denoiser_->denoise_frame(wet_, scaled_);
    for (std::size_t i = 0; i < kHop; ++i) output[i] = wet_[i] / 32767.0f;
    blend(output, dry_, strength);
    dry_ = input_;
    return read;
}

// ---- DeepFilterNet

DeepFilterNetDriver::DeepFilterNetDriver(std::filesystem::path model_path,
                                         SharedDeepFilterNetSlot slot)
    : model_path_(std::move(model_path)), slot_(std::move(slot)) {}

Status DeepFilterNetDriver::ensure_engine() {
    if (engine_) return ok();
    return slot_->with([&](std::optional<deepfilternet::DeepFilterNetEngine>& shared) -> Status {
        if (shared) {
            engine_ = deepfilternet::clone_deepfilternet_engine(*shared);
        } else {
            const auto bytes = VELMORA_TRY(read_whole_file(model_path_));
            auto files = VELMORA_TRY(deepfilternet::read_deepfilternet_model_archive(bytes));
            deepfilternet::DeepFilterNetRuntimeParams params;  // the driver's values
            auto built =
                VELMORA_TRY(deepfilternet::new_deepfilternet_engine(std::move(files), params));
            if (built.hop_size != kHop || built.sr != 48000)
                return Err(
                    fmt::format("the DeepFilterNet model works at {} Hz with hops of {} "
                                "samples; 48000 Hz and 480 are needed",
                                built.sr, built.hop_size));
            shared = deepfilternet::clone_deepfilternet_engine(built);
            engine_ = std::move(built);
        }
        dry_line_.assign(engine_->latency_samples(), 0.0f);
        return ok();
    });
}

AudioReadResult DeepFilterNetDriver::process_block(audio_filter::SampleBuffer& buffer,
                                                   std::uint64_t channels, std::span<float> output,
                                                   float strength) {
    if (channels != 1) assertion("deepfilternet only supports mono audio (currently)");
    if (output.size() < kHop)
        return AudioReadResult::failure(Error("the output buffer holds fewer than 480 samples"));
    if (auto st = ensure_engine(); !st.ok()) return AudioReadResult::failure(std::move(st).error());
    auto read = buffer.read_frames(kHop, 1, input_);
    if (!read.is_data()) return read;
    const std::size_t n = std::min<std::size_t>(read.frames, kHop);
    std::fill(input_.begin() + n, input_.end(), 0.0f);
    enhanced_.fill(0.0f);
    auto hop = engine_->process_hop(input_, enhanced_);
    if (!hop.ok()) return AudioReadResult::failure(std::move(hop).error());
    std::copy(enhanced_.begin(), enhanced_.end(), output.begin());
    // The dry sample of the same instant: the line holds the last `latency` raw samples.
    const std::size_t latency = dry_line_.size();
    for (std::size_t i = 0; i < kHop; ++i)
        dry_[i] = i < latency ? dry_line_[i] : input_[i - latency];
    if (latency > 0) {
        if (latency > kHop) {
            std::copy(dry_line_.begin() + kHop, dry_line_.end(), dry_line_.begin());
            std::copy(input_.begin(), input_.end(), dry_line_.end() - kHop);
        } else {
            std::copy(input_.end() - latency, input_.end(), dry_line_.begin());
        }
    }
    blend(output, dry_, strength);
    return read;
}

// ---- the filter

NoiseCancellingAudioFilter::NoiseCancellingAudioFilter(const NoiseCancellingModels& models,
                                                       audio_filter::AudioSourcePtr upstream)
    : deepfilternet_(models.deepfilternet_path, models.deepfilternet_slot),
      nnnoiseless_(models.nnnoiseless_path, models.nnnoiseless_slot),
      buffer_(std::move(upstream)) {}

Result<std::shared_ptr<NoiseCancellingAudioFilter>> NoiseCancellingAudioFilter::create(
    const NoiseCancellingModels& models, audio_filter::AudioSourcePtr upstream) {
    return std::shared_ptr<NoiseCancellingAudioFilter>(
        new NoiseCancellingAudioFilter(models, std::move(upstream)));
}

void NoiseCancellingAudioFilter::set_strength(float strength) {
    if (strength < 0.0f || strength > 1.0f)
        log::warn(kLogTarget,
                  "NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, clamping");
    strength_ = strength < 0.0f ? 0.0f : (strength > 1.0f ? 1.0f : strength);
}

void NoiseCancellingAudioFilter::set_engine(NoiseCancellingEngine engine) {
    engine_ = engine;
}

Status NoiseCancellingAudioFilter::seek(std::int64_t position) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    return buffer_.seek(position);
}

AudioReadResult NoiseCancellingAudioFilter::read(std::uint64_t channel_count,
                                                 std::span<float> buffer) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    auto pass_through = [&] {
        const std::uint64_t fit = channel_count == 0 ? 0 : buffer.size() / channel_count;
        const std::uint64_t frames = std::min<std::uint64_t>(1024, fit);
        if (frames == 0)
            return AudioReadResult::failure(Error("the read buffer holds no whole frame"));
        return buffer_.read_frames(frames, channel_count, buffer);
    };
    if (strength_ < 0.05f) return pass_through();
    if (channel_count == 1) {
        return engine_ == NoiseCancellingEngine::DeepFilterNet
                   ? deepfilternet_.process_block(buffer_, 1, buffer, strength_)
                   : nnnoiseless_.process_block(buffer_, 1, buffer, strength_);
    }
    log::warn(kLogTarget,
              "NoiseCancellingAudioFilter only supports mono audio, skipping noise cancelling");
    return pass_through();
}

}  // namespace velmora::audio_filter_noise_cancelling
