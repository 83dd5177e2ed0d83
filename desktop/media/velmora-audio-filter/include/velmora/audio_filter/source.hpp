#pragma once

// The pull interface of the 48 kHz audio graph: every link (the render source, the
// noise-cancelling filter, the volume filter) is seeked to a frame index, then read block by
// block into the caller's interleaved float buffer.

#include <cstdint>
#include <memory>
#include <span>

#include "velmora/base/result.hpp"

namespace velmora::audio_filter {

// The three outcomes of a read: audio written at the start of the buffer, the stream's end, or
// a failure.
struct AudioReadResult {
    enum class Kind : std::uint8_t { Data, End, Error };

    Kind kind = Kind::End;
    // Data: frame index of the first delivered frame and the number of frames written.
    std::int64_t position = 0;
    std::uint64_t frames = 0;
    // Error: what went wrong.
    velmora::Error error;

    static AudioReadResult data(std::int64_t position, std::uint64_t frames) {
        return {Kind::Data, position, frames, {}};
    }
    static AudioReadResult end() { return {Kind::End, 0, 0, {}}; }
    static AudioReadResult failure(velmora::Error error) {
        return {Kind::Error, 0, 0, std::move(error)};
    }

    bool is_data() const { return kind == Kind::Data; }
    bool is_end() const { return kind == Kind::End; }
    bool is_error() const { return kind == Kind::Error; }
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // After success the next read delivers audio from `position` (a frame index).
    virtual Status seek(std::int64_t position) = 0;
    // Writes at most buffer.size() samples (frames x channel_count, interleaved) at the start
    // of `buffer`; how many frames one call delivers is the source's own choice.
    virtual AudioReadResult read(std::uint64_t channel_count, std::span<float> buffer) = 0;
};

using AudioSourcePtr = std::shared_ptr<AudioSource>;

// Detects re-entry into a source's state: an operation holds the exclusive borrow for its whole
// run, and a nested call into the same object (a programming error) ends the process. Not a
// lock: the chain is used by one thread at a time.
class BorrowFlag {
public:
    class Exclusive {
    public:
        explicit Exclusive(BorrowFlag& flag);
        ~Exclusive() { flag_.state_ = 0; }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        BorrowFlag& flag_;
    };
    class Shared {
    public:
        explicit Shared(BorrowFlag& flag);
        ~Shared() { --flag_.state_; }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        BorrowFlag& flag_;
    };

private:
    // -1 exclusively borrowed, 0 free, n > 0 shared by n.
    int state_ = 0;
};

}  // namespace velmora::audio_filter
