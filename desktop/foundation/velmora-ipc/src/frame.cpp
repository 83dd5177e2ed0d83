#include "velmora/ipc/frame.hpp"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "envelope_text.hpp"
#include "velmora/runtime/asio.hpp"

namespace velmora::ipc {

namespace {

// The shared read buffer: room for a burst of small frames.
constexpr std::size_t kMinReadBuffer = 64 * 1024;
// Bodies above this are read into a string of their own...
constexpr std::size_t kDirectReadThreshold = 64 * 1024;
// ...which reserves at most this much address space whatever the header announces, and doubles
// (in place where the allocator can) as data comes.
constexpr std::size_t kFirstDirectRead = 16 * 1024 * 1024;
constexpr std::size_t kKeepWriteBuffer = 4 * 1024 * 1024;

Error io_error(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// Write until every byte is out, offering the socket all that is left each time (asio's own
// conditions offer at most 64 KiB per system call, sixteen calls for a megabyte message).
std::size_t all_that_is_left(const std::error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

}  // namespace

Error end_of_stream_error() {
    return Error("failed to fill whole buffer: unexpected end of stream");
}

Result<std::uint32_t> decode_frame_length(const unsigned char header[4], FrameSide side) {
    const std::uint32_t raw = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                              (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    const auto length = static_cast<std::int32_t>(raw);
    const bool client = side == FrameSide::Client;
    if (length <= 0) {
        return Err((client ? "Invalid read IPC message size (client): "
                           : "Invalid read IPC message size: ") +
                   std::to_string(length));
    }
    if (length > kMaxFrameLength) {
        return Err((client ? "Read IPC Message size too large (client): "
                           : "Read IPC Message size too large: ") +
                   std::to_string(length));
    }
    return raw;
}

FrameReader::FrameReader(FrameSide side) : side_(side) {}
FrameReader::~FrameReader() = default;
FrameReader::FrameReader(FrameReader&&) noexcept = default;
FrameReader& FrameReader::operator=(FrameReader&&) noexcept = default;

void FrameReader::Free::operator()(char* p) const noexcept {
    std::free(p);
}

Result<std::optional<FrameBody>> FrameReader::poll() {
    if (large_length_ != 0) {
        if (large_filled_ < large_length_) return std::optional<FrameBody>();
        FrameBody body(large_.release(), large_length_);
        large_length_ = large_filled_ = large_capacity_ = 0;
        return std::optional<FrameBody>(std::move(body));
    }
    const std::size_t avail = end_ - begin_;
    if (avail < kFrameHeaderSize) {
        need_ = kFrameHeaderSize;
        return std::optional<FrameBody>();
    }
    const std::size_t length = VELMORA_TRY(
        decode_frame_length(reinterpret_cast<const unsigned char*>(buf_.get() + begin_), side_));
    const char* body = buf_.get() + begin_ + kFrameHeaderSize;
    if (avail >= kFrameHeaderSize + length) {
        begin_ += kFrameHeaderSize + length;
        return std::optional<FrameBody>(FrameBody(std::string_view(body, length)));
    }
    if (length > kDirectReadThreshold) {
        // Straight into the body's own memory. Its address space is reserved up to a bound,
        // never to an unproven length, and pages are only committed as bytes arrive.
        const std::size_t have = avail - kFrameHeaderSize;
        const std::size_t reserve = std::min(length, kFirstDirectRead);
        large_.reset(static_cast<char*>(std::malloc(reserve)));
        if (!large_) throw std::bad_alloc();
        std::memcpy(large_.get(), body, have);
        large_capacity_ = reserve;
        large_length_ = length;
        large_filled_ = have;
        begin_ = end_ = 0;
        return std::optional<FrameBody>();
    }
    need_ = kFrameHeaderSize + length;
    return std::optional<FrameBody>();
}

std::pair<char*, std::size_t> FrameReader::prepare() {
    if (large_length_ != 0) {
        if (large_filled_ == large_capacity_) {
            const std::size_t grown = std::min(large_length_, large_capacity_ * 2);
            char* moved = static_cast<char*>(std::realloc(large_.get(), grown));
            if (!moved) throw std::bad_alloc();
            (void)large_.release();
            large_.reset(moved);
            large_capacity_ = grown;
        }
        // Never past this frame: the next frame's bytes belong to the shared buffer.
        return {large_.get() + large_filled_, large_capacity_ - large_filled_};
    }
    reserve_for(need_);
    return {buf_.get() + end_, cap_ - end_};
}

void FrameReader::commit(std::size_t n) noexcept {
    if (large_length_ != 0) {
        large_filled_ += n;
    } else {
        end_ += n;
    }
}

void FrameReader::reserve_for(std::size_t need) {
    if (begin_ == end_) begin_ = end_ = 0;
    // Move the unread bytes to the front when the frame would not fit behind them.
    if (begin_ > 0 && cap_ - begin_ < need) {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ < cap_) return;
    // Full of bytes that really arrived (small frames only, at most the threshold): grow.
    const std::size_t grown = std::max({kMinReadBuffer, need, cap_ * 2});
    std::unique_ptr<char[]> fresh(new char[grown]);
    if (end_ > begin_) std::memcpy(fresh.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buf_ = std::move(fresh);
    cap_ = grown;
}

runtime::Task<Result<FrameBody>> FrameReader::next(Socket& socket) {
    for (;;) {
        auto frame = poll();
        if (!frame.ok()) co_return std::move(frame).error();
        if (*frame) co_return std::move(**frame);
        auto [at, room] = prepare();
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(at, room), runtime::use_task);
        if (ec == asio::error::eof || (!ec && n == 0)) co_return end_of_stream_error();
        if (ec) co_return io_error(ec);
        commit(n);
    }
}

Result<FrameBody> FrameReader::next_blocking(Socket& socket) {
    for (;;) {
        auto frame = poll();
        if (!frame.ok()) return std::move(frame).error();
        if (*frame) return std::move(**frame);
        auto [at, room] = prepare();
        std::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(at, room), ec);
        if (ec == asio::error::eof || (!ec && n == 0)) return end_of_stream_error();
        if (ec) return io_error(ec);
        commit(n);
    }
}

FrameBuffer::FrameBuffer() {
    data_.reserve(128);
}

void FrameBuffer::begin_frame() {
    frame_start_ = data_.size();
    frame_borrowed_ = 0;
    data_.append(kFrameHeaderSize, '\0');
}

void FrameBuffer::append_borrowed(std::string_view bytes) {
    if (bytes.size() < kBorrowFrom) {
        data_.append(bytes);
        return;
    }
    borrowed_.push_back({data_.size(), bytes});
    borrowed_size_ += bytes.size();
    frame_borrowed_ += bytes.size();
}

void FrameBuffer::end_frame() {
    const auto length = static_cast<std::uint32_t>(data_.size() - frame_start_ - kFrameHeaderSize +
                                                   frame_borrowed_);
    char* header = data_.data() + frame_start_;
    header[0] = static_cast<char>(length >> 24);
    header[1] = static_cast<char>(length >> 16);
    header[2] = static_cast<char>(length >> 8);
    header[3] = static_cast<char>(length);
}

void FrameBuffer::append_frame(std::string_view body) {
    begin_frame();
    data_.append(body);
    end_frame();
}

std::vector<asio::const_buffer> FrameBuffer::pieces() const {
    std::vector<asio::const_buffer> out;
    out.reserve(2 * borrowed_.size() + 1);
    std::size_t copied = 0;
    for (const Borrowed& piece : borrowed_) {
        if (piece.at > copied) out.emplace_back(data_.data() + copied, piece.at - copied);
        out.emplace_back(piece.bytes.data(), piece.bytes.size());
        copied = piece.at;
    }
    if (data_.size() > copied) out.emplace_back(data_.data() + copied, data_.size() - copied);
    return out;
}

void FrameBuffer::clear() {
    if (data_.capacity() > kKeepWriteBuffer) {
        std::string().swap(data_);
        data_.reserve(128);
    } else {
        data_.clear();
    }
    borrowed_.clear();
    borrowed_size_ = 0;
    frame_start_ = 0;
    frame_borrowed_ = 0;
}

namespace {

template <typename Frame>
void append_envelope(FrameBuffer& buffer, const Frame& frame) {
    buffer.begin_frame();
    const std::string_view closing = detail::serialize_opening(frame, buffer.body());
    buffer.append_borrowed(frame.json());
    buffer.body() += closing;
    buffer.end_frame();
}

}  // namespace

void append_frame(FrameBuffer& buffer, const IpcServiceFrame& frame) {
    append_envelope(buffer, frame);
}

void append_frame(FrameBuffer& buffer, const IpcMainFrame& frame) {
    append_envelope(buffer, frame);
}

runtime::Task<Status> write_frames(Socket& socket, FrameBuffer& frames) {
    // A socket write takes what fits and asio goes on from where it stopped, inside a piece or
    // between two, until every byte is out.
    const std::vector<asio::const_buffer> pieces = frames.pieces();
    auto [ec, n] = co_await asio::async_write(socket, pieces, all_that_is_left, runtime::use_task);
    (void)n;
    frames.clear();
    if (ec) co_return io_error(ec);
    co_return ok();
}

Status write_frames_blocking(Socket& socket, FrameBuffer& frames) {
    std::error_code ec;
    (void)asio::write(socket, frames.pieces(), all_that_is_left, ec);
    frames.clear();
    if (ec) return io_error(ec);
    return ok();
}

}  // namespace velmora::ipc
