#pragma once

#include <asio/buffer.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Collects frames so that several leave in one write. Their bytes are copied into one buffer,
// except large pieces handed to `append_borrowed`: those are written from where they lie (a
// gather write), so a megabyte message is not copied on its way to the socket.
class FrameBuffer {
public:
    FrameBuffer();

    // Starts a frame: the 4 header bytes are reserved and the body is appended through `body`
    // and `append_borrowed`.
    void begin_frame();
    std::string& body() { return data_; }
    // Appends bytes to the body of the frame begun last. A piece of at least `kBorrowFrom`
    // bytes is not copied: it must stay alive and unchanged until the buffer is written or
    // cleared.
    void append_borrowed(std::string_view bytes);
    // Fills in the header of the frame begun last.
    void end_frame();
    void append_frame(std::string_view body);

    bool empty() const noexcept { return size() == 0; }
    // Every byte of the frames, borrowed ones included.
    std::size_t size() const noexcept { return data_.size() + borrowed_size_; }
    // The copied bytes: all of the frames while nothing is borrowed.
    std::string_view bytes() const noexcept { return data_; }
    // Every byte of the frames in order, as pieces for one gather write.
    std::vector<asio::const_buffer> pieces() const;
    // Forgets the frames; keeps a modest capacity for the next ones.
    void clear();

    static constexpr std::size_t kBorrowFrom = 16 * 1024;

private:
    // A borrowed piece goes before the copied byte at `at`.
    struct Borrowed {
        std::size_t at;
        std::string_view bytes;
    };
    std::string data_;
    std::vector<Borrowed> borrowed_;
    std::size_t borrowed_size_ = 0;
    std::size_t frame_start_ = 0;
    std::size_t frame_borrowed_ = 0;  // borrowed bytes of the frame begun last
};

// Appends one envelope as a frame. A large message is borrowed (see `append_borrowed`): the
// envelope must stay alive and unchanged until the buffer is written or cleared.
void append_frame(FrameBuffer& buffer, const IpcServiceFrame& frame);
void append_frame(FrameBuffer& buffer, const IpcMainFrame& frame);

// Writes every byte of the frames (short writes are continued), then clears the buffer.
runtime::Task<Status> write_frames(Socket& socket, FrameBuffer& frames);
// The same, blocking (the socket must be in blocking mode). For tools and benchmarks.
Status write_frames_blocking(Socket& socket, FrameBuffer& frames);

}  // namespace velmora::ipc
