#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/render/audio/source.hpp"

namespace velmora::render {

Result<AudioFrame> ClipAudioSource::find_samples_in_range(std::int64_t start,
                                                          std::int32_t start_timescale,
                                                          std::int64_t end,
                                                          std::int32_t end_timescale,
                                                          const AudioSettings& settings) {
    if (start_timescale != static_cast<std::int64_t>(sample_rate_)) {
        log::log_panic("Start sample timescale mismatch");
        std::abort();
    }
    if (end_timescale != start_timescale) {
        log::log_panic("End sample timescale mismatch");
        std::abort();
    }
    const std::int64_t a = start;
    const std::int64_t b = end;
    AudioFrame result = new_audio_frame(
        static_cast<std::uint64_t>(std::max<std::int64_t>(b - a, 0)), channel_shift_);

    // Chunks read under other settings are stale.
    std::erase_if(chunks_, [&](const AudioChunkPtr& c) { return !c->read_with(settings); });

    std::vector<AudioChunkPtr> collected;
    for (const auto& chunk : chunks_) {
        if (chunk->start <= b && chunk->end() >= a) {
            // The cache must reach back to the range's start, or it cannot answer it.
            if (collected.empty() && chunk->start > a) break;
            collected.push_back(chunk);
        }
    }

    if (chunks_.empty() || collected.empty()) {
        auto sought = graph_->seek_graph(std::max<std::int64_t>(a - kSeekPreroll, 0), settings);
        if (!sought)
            return Err(
                Error("Failed to seek to the start time of the audio range when finding samples in "
                      "range",
                      std::move(sought).error()));
        chunks_.clear();
        collected.clear();
        ended_ = false;
    }

    while ((collected.empty() || collected.back()->end() < b) && !ended_) {
        if (chunks_.size() > kMaxCachedChunks - 1) chunks_.pop_front();
        auto chunk = std::make_shared<AudioChunk>();
        auto read = graph_->read(graph_->channels(), chunk->data);
        if (read.is_error())
            return Err(
                Error("Failed to read frame when finding samples in range", std::move(read.error)));
        if (read.is_end()) {
            ended_ = true;
            break;
        }
        chunk->start = read.position;
        chunk->frames = read.frames;
        chunk->settings = settings;
        if (!collected.empty() && chunk->start <= collected.back()->start)
            return Err(fmt::format("Frame out of order. Last frame time: {}, new frame time: {}",
                                   collected.back()->start, chunk->start));
        chunks_.push_back(chunk);
        if (chunk->end() < a) continue;
        if (chunk->start <= b) {
            collected.push_back(chunk);
            continue;
        }
        // The chunk lies after the range. Later reads only lie further on, so nothing of this
        // range can come: its part of the result stays silent.
        break;
    }

    // Collected chunks go one after another from the start of the result; writes stop at the
    // result's end.
    const std::size_t shift = channel_shift_;
    auto out = result.buffer.values();
    std::size_t w = 0;
    for (const auto& chunk : collected) {
        const std::int64_t from = std::max(a, chunk->start);
        const std::int64_t to = std::min(chunk->end(), b);
        if (to <= from) continue;
        const std::size_t source_start = static_cast<std::size_t>(from - chunk->start) << shift;
        std::size_t length = static_cast<std::size_t>(to - from) << shift;
        std::size_t write_end = w + length;
        if (write_end > out.size()) {
            log::debug(kAudioSourceLogTarget,
                       "Frame end index exceeds frame data length by {}, clipping it",
                       write_end - out.size());
            write_end = out.size();
        }
        if (length > write_end - w) {
            log::debug(kAudioSourceLogTarget,
                       "Sample end index exceeds frame range size by {}, clipping it",
                       length - (write_end - w));
            length = write_end - w;
        }
        std::copy_n(chunk->data.begin() + static_cast<std::ptrdiff_t>(source_start), length,
                    out.begin() + static_cast<std::ptrdiff_t>(w));
        w = write_end;
    }
    return result;
}

}  // namespace velmora::render
