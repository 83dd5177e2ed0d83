#pragma once

// Reads exact frame counts from an upstream source that delivers blocks of any size (up to
// 4096 samples): what a read does not use stays staged for the next one.

#include <array>
#include <cstdint>
#include <span>

#include "velmora/audio_filter/source.hpp"

namespace velmora::audio_filter {

class SampleBuffer {
public:
    static constexpr std::size_t kBlockSamples = 4096;

    explicit SampleBuffer(AudioSourcePtr upstream);

    // Seeks the upstream; on success the staged block and the end of stream are forgotten, on
    // failure nothing changes.
    Status seek(std::int64_t position);

    // Exactly `frames` frames (fewer only when the stream ends inside the request) into the
    // start of `buffer`; `frames` must be above zero.
    AudioReadResult read_frames(std::uint64_t frames, std::uint64_t channel_count,
                                std::span<float> buffer);

    const AudioSourcePtr& upstream() const { return upstream_; }

private:
    struct StagedBlock {
        std::array<float, kBlockSamples> samples{};
        std::int64_t position = 0;
        std::uint64_t frames = 0;
        std::uint64_t consumed = 0;
    };

    StagedBlock& staged() { return blocks_[staged_index_]; }

    BorrowFlag borrow_;
    AudioSourcePtr upstream_;
    bool has_block_ = false;
    bool end_of_stream_ = false;
    // The staged block and the scratch block the upstream reads into; a refill swaps them.
    std::array<StagedBlock, 2> blocks_;
    std::size_t staged_index_ = 0;
};

}  // namespace velmora::audio_filter
