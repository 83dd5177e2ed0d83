#pragma once

#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// Sockets on a run time's I/O context (runtime::io_context_of).
using Socket = asio::local::stream_protocol::socket;

// A frame is a 4-byte big-endian signed length and that many bytes of JSON text. Valid lengths
// are 1 to 2^29 - 1.
inline constexpr std::int64_t kMaxFrameLength = (std::int64_t{1} << 29) - 1;
inline constexpr std::size_t kFrameHeaderSize = 4;

// Which end reads: the error texts differ.
enum class FrameSide { Main, Client };

// Checks a frame header: the body length, or the error for a zero, negative or too large one.
Result<std::uint32_t> decode_frame_length(const unsigned char header[4], FrameSide side);

// The error of a stream that ended inside a frame (or before the first header byte).
Error end_of_stream_error();

// Reads frames from one reading half. The header is untrusted: buffers grow only as the body's
// bytes actually arrive, never to an announced size up front. Small frames are read through
// one buffer, so a burst of them costs one system call and a frame split over many reads is
// joined; a large body is read straight into a string of its own.
class FrameReader {
public:
    explicit FrameReader(FrameSide side);
    ~FrameReader();
    FrameReader(FrameReader&&) noexcept;
    FrameReader& operator=(FrameReader&&) noexcept;

    // One step of reading: a complete body, an error, or (empty optional) the need for more
    // bytes, which go into `prepare()` and are announced with `commit`.
    Result<std::optional<FrameBody>> poll();
    std::pair<char*, std::size_t> prepare();
    void commit(std::size_t n) noexcept;

    // The next frame's body. After an error the stream is not read again.
    runtime::Task<Result<FrameBody>> next(Socket& socket);
    // The same, blocking (the socket must be in blocking mode). For tools and benchmarks.
    Result<FrameBody> next_blocking(Socket& socket);

    // Bytes reserved for frames in progress (the pages of a large body are only committed as
    // its bytes arrive).
    std::size_t capacity() const noexcept { return cap_ + large_capacity_; }

private:
    void reserve_for(std::size_t need);

    FrameSide side_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t need_ = kFrameHeaderSize;
    // A large body being read directly: its announced length and the bytes in so far.
    struct Free {
        void operator()(char* p) const noexcept;
    };
    std::unique_ptr<char, Free> large_;
    std::size_t large_capacity_ = 0;
    std::size_t large_length_ = 0;
    std::size_t large_filled_ = 0;
};

// Collects frames into one buffer so that several frames leave in one write.
class FrameBuffer {
public:
    FrameBuffer();

    // Starts a frame: the 4 header bytes are reserved and the body is appended through `body`.
    void begin_frame();
    std::string& body() { return data_; }
    // Fills in the header of the frame begun last.
    void end_frame();
    void append_frame(std::string_view body);

    bool empty() const noexcept { return data_.empty(); }
    std::size_t size() const noexcept { return data_.size(); }
    std::string_view bytes() const noexcept { return data_; }
    // Forgets the frames; keeps a modest capacity for the next ones.
    void clear();

private:
    std::string data_;
    std::size_t frame_start_ = 0;
};

// Writes every byte of the buffer (the frames in it), then clears it.
runtime::Task<Status> write_frames(Socket& socket, FrameBuffer& frames);

}  // namespace velmora::ipc
