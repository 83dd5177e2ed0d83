#include "velmora/audio_filter/buffer.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "velmora/log/log.hpp"

namespace velmora::audio_filter {

namespace {
constexpr std::string_view kTarget = "velmora_audio_filter::buffer";
}

SampleBuffer::SampleBuffer(AudioSourcePtr upstream) : upstream_(std::move(upstream)) {}

Status SampleBuffer::seek(std::int64_t position) {
    BorrowFlag::Exclusive guard(borrow_);
    if (auto status = upstream_->seek(position); !status) return status;
    has_block_ = false;
    end_of_stream_ = false;
    return {};
}

AudioReadResult SampleBuffer::read_frames(std::uint64_t frames, std::uint64_t channel_count,
                                          std::span<float> buffer) {
    BorrowFlag::Exclusive guard(borrow_);
    const std::uint64_t needed = frames * channel_count;
    if (needed > buffer.size()) {
        return AudioReadResult::failure(Error(
            fmt::format("Buffer is too small. Requested {} samples, but buffer only has size {}",
                        frames, buffer.size())));
    }
    if (end_of_stream_) return AudioReadResult::end();

    std::uint64_t copied = 0;
    std::optional<std::int64_t> start;

    if (has_block_ && staged().consumed < staged().frames) {
        StagedBlock& block = staged();
        start = block.position + static_cast<std::int64_t>(block.consumed);
        const std::uint64_t remaining = (block.frames - block.consumed) * channel_count;
        const float* from = block.samples.data() + block.consumed * channel_count;
        if (remaining >= needed) {
            std::copy_n(from, needed, buffer.begin());
            block.consumed += frames;
            return AudioReadResult::data(*start, frames);
        }
        std::copy_n(from, remaining, buffer.begin());
        copied = block.frames - block.consumed;
        block.consumed = block.frames;
    }

    for (;;) {
        has_block_ = false;
        StagedBlock& scratch = blocks_[1 - staged_index_];
        scratch.samples.fill(0.0f);
        AudioReadResult result = upstream_->read(channel_count, scratch.samples);
        if (result.is_error()) return result;
        if (result.is_end()) {
            end_of_stream_ = true;
            if (copied > 0) return AudioReadResult::data(*start, copied);
            return AudioReadResult::end();
        }
        const std::int64_t p = result.position;
        // An upstream never hands over more than the block holds; should one claim to, only
        // what fits is taken rather than reading past the block.
        const std::uint64_t n =
            channel_count == 0
                ? 0
                : std::min<std::uint64_t>(result.frames, kBlockSamples / channel_count);
        if (start && *start + static_cast<std::int64_t>(copied) != p) {
            log::warn(kTarget, "Buffered audio is not contiguous. Expected {} but got {}",
                      *start + static_cast<std::int64_t>(copied), p);
        }
        scratch.position = p;
        scratch.frames = n;
        scratch.consumed = 0;
        staged_index_ = 1 - staged_index_;
        has_block_ = true;

        if (!start) start = p;
        const std::uint64_t rest = (frames - copied) * channel_count;
        float* to = buffer.data() + copied * channel_count;
        if (n * channel_count >= rest) {
            std::copy_n(scratch.samples.data(), rest, to);
            scratch.consumed += frames - copied;
            return AudioReadResult::data(*start, frames);
        }
        std::copy_n(scratch.samples.data(), n * channel_count, to);
        copied += n;
        scratch.consumed = n;
    }
}

}  // namespace velmora::audio_filter
