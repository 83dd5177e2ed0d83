#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "velmora/log/panic.hpp"
#include "velmora/render/audio/source.hpp"

namespace velmora::render {

using audio_filter::AudioReadResult;

Status DecoderAudioSource::seek(std::int64_t position) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    pending_.reset();
    pending_offset_ = 0;
    return decoder_->seek(static_cast<double>(position) / static_cast<double>(sample_rate_));
}

AudioReadResult DecoderAudioSource::read(std::uint64_t channel_count, std::span<float> buffer) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    const std::uint64_t channels = std::max<std::uint64_t>(channel_count, 1);
    while (!pending_) {
        auto next = decoder_->read();
        if (!next) return AudioReadResult::failure(std::move(next).error());
        if (!*next) return AudioReadResult::end();
        if ((*next)->is_video()) continue;
        auto sample = (*next)->audio();
        const auto time = sample->time();
        if (time.timescale != static_cast<std::int64_t>(sample_rate_)) {
            log::log_panic(
                fmt::format("Received sample with unexpected timescale. Received: {}, expected: {}",
                            time.timescale, sample_rate_));
            std::abort();
        }
        pending_ = std::move(sample);
        pending_offset_ = 0;
    }
    // A chunk larger than the buffer goes out in parts; the rest waits for the next read.
    auto data = pending_->data();
    const auto values = data->values();
    const std::uint64_t total = values.size() / channels;
    const std::uint64_t fit = buffer.size() / channels;
    if (fit == 0) return AudioReadResult::failure(Error("Sample is larger than buffer"));
    const std::uint64_t frames = std::min(total - pending_offset_, fit);
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(pending_offset_ * channels),
                frames * channels, buffer.begin());
    const std::int64_t position =
        pending_->time().value + static_cast<std::int64_t>(pending_offset_);
    pending_offset_ += frames;
    if (pending_offset_ >= total) pending_.reset();
    return AudioReadResult::data(position, frames);
}

}  // namespace velmora::render
