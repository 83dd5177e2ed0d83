#include "velmora/ipc/frame.hpp"
#include "velmora/runtime/asio.hpp"
#include "velmora/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::ipc;

namespace {

struct Pair {
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
    Socket a{runtime::io_context_of(rt.executor())};
    Socket b{runtime::io_context_of(rt.executor())};
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.assign(asio::local::stream_protocol(), fds[0]);
        b.assign(asio::local::stream_protocol(), fds[1]);
    }
};

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// Feeds `chunks` to the peer one write at a time (each a separate read for the reader) and
// collects what the reader yields until it fails.
struct Outcome {
    std::vector<std::string> frames;
    std::string error;
};

Outcome read_all(const std::vector<std::string>& chunks, FrameSide side, bool close_after) {
    Pair p;
    Outcome out;
    std::thread feeder([&] {
        for (const auto& c : chunks) {
            asio::write(p.b, asio::buffer(c));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (close_after) p.b.shutdown(asio::socket_base::shutdown_send);
    });
    p.rt.block_on([&]() -> runtime::Task<void> {
        FrameReader reader(side);
        for (;;) {
            auto frame = co_await reader.next(p.a);
            if (!frame.ok()) {
                out.error = frame.error().message();
                co_return;
            }
            out.frames.emplace_back(frame->view());
        }
    }());
    feeder.join();
    return out;
}

const std::string kEnd = end_of_stream_error().message();

TEST(FrameReader, JoinsSplitFramesAndSplitsJoinedOnes) {
    const std::string one = header(5) + "hello";
    const std::string two = header(3) + "abc";
    // Split inside the header and inside the body; then two frames in one write.
    auto split = read_all({one.substr(0, 2), one.substr(2, 4), one.substr(6), one + two},
                          FrameSide::Main, true);
    EXPECT_EQ(split.frames, (std::vector<std::string>{"hello", "hello", "abc"}));
    EXPECT_EQ(split.error, kEnd);
}

TEST(FrameReader, RejectsBadHeaders) {
    struct Case {
        std::string header;
        FrameSide side;
        std::string error;
    };
    const Case cases[] = {
        {header(0), FrameSide::Main, "Invalid read IPC message size: 0"},
        {header(0), FrameSide::Client, "Invalid read IPC message size (client): 0"},
        {header(0xFFFFFFFF), FrameSide::Main, "Invalid read IPC message size: -1"},
        {header(0x80000000), FrameSide::Main, "Invalid read IPC message size: -2147483648"},
        {header(0x20000000), FrameSide::Main, "Read IPC Message size too large: 536870912"},
        {header(0x20000000), FrameSide::Client,
         "Read IPC Message size too large (client): 536870912"},
    };
    for (const auto& c : cases) {
        auto out = read_all({c.header + "xxxx"}, c.side, false);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_EQ(out.error, c.error);
    }
}

TEST(FrameReader, LargestLengthIsAcceptedButNeverAllocatedUpFront) {
    // 2^29 - 1 announced, a few bytes sent, then the peer goes: the reader waits for the body,
    // keeps its buffer small, and reports the end of the stream.
    Pair p;
    const std::string bytes = header(0x1FFFFFFF) + std::string(1000, 'x');
    asio::write(p.b, asio::buffer(bytes));
    p.b.shutdown(asio::socket_base::shutdown_send);
    FrameReader reader(FrameSide::Main);
    std::string error;
    p.rt.block_on([&]() -> runtime::Task<void> {
        auto frame = co_await reader.next(p.a);
        error = frame.ok() ? "" : frame.error().message();
    }());
    EXPECT_EQ(error, kEnd);
    // The shared buffer plus the address space reserved for the first direct read: far below
    // the 512 MiB announced (and only the 1000 bytes that came are committed).
    EXPECT_LE(reader.capacity(), 64u * 1024 + 16u * 1024 * 1024);
}

TEST(FrameReader, PeerGoneMidFrameIsEndOfStream) {
    const std::string frame = header(10) + "0123456789";
    for (std::size_t cut : {std::size_t{2}, std::size_t{7}}) {
        auto out = read_all({frame.substr(0, cut)}, FrameSide::Main, true);
        EXPECT_TRUE(out.frames.empty()) << cut;
        EXPECT_EQ(out.error, kEnd) << cut;
    }
}

TEST(FrameReader, LargeFramesBetweenSmallOnesArriveWhole) {
    std::string big(3 * 1024 * 1024 + 17, 'z');
    big[12345] = 'q';
    const std::string small = header(2) + "ab";
    const std::string stream =
        small + header(big.size()) + big + small + header(70000) + std::string(70000, 'm') + small;
    // Cut into uneven pieces so that frame edges fall inside reads.
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < stream.size(); at += 300007)
        chunks.push_back(stream.substr(at, 300007));
    auto out = read_all(chunks, FrameSide::Client, true);
    ASSERT_EQ(out.frames.size(), 5u);
    EXPECT_EQ(out.frames[0], "ab");
    EXPECT_EQ(out.frames[1], big);
    EXPECT_EQ(out.frames[2], "ab");
    EXPECT_EQ(out.frames[3], std::string(70000, 'm'));
    EXPECT_EQ(out.frames[4], "ab");
}

TEST(FrameBuffer, WritesHeadersBigEndian) {
    FrameBuffer buffer;
    buffer.append_frame("hi");
    buffer.begin_frame();
    buffer.body() += std::string(300, 'a');
    buffer.end_frame();
    const std::string expected = header(2) + "hi" + header(300) + std::string(300, 'a');
    EXPECT_EQ(buffer.bytes(), expected);
}

// Envelopes with large messages leave by gather writes straight from the envelopes; on the wire
// they are byte for byte what one copied buffer would hold, even when the socket takes each
// write only in part (a reader that drains it slowly).
TEST(FrameBuffer, GatheredFramesMatchCopiedOnesThroughShortWrites) {
    std::string big(3 * 1024 * 1024 + 5, 'b');
    big.front() = big.back() = '"';
    const std::string mid = "[" + std::string(FrameBuffer::kBorrowFrom - 2, '7') + "]";
    const IpcServiceFrame service[] = {
        IpcServiceFrame::register_channel(9), IpcServiceFrame::payload(big),
        IpcServiceFrame::payload(mid),        IpcServiceFrame::ready(),
        IpcServiceFrame::payload(big),        IpcServiceFrame::payload("[1]"),
    };
    const IpcMainFrame main[] = {IpcMainFrame::args(mid), IpcMainFrame::payload("2"),
                                 IpcMainFrame::exit(), IpcMainFrame::payload(big)};
    FrameBuffer copied;
    FrameBuffer gathered;
    for (const auto& frame : service) {
        copied.begin_frame();
        serialize_ipc_service_frame(frame, copied.body());
        copied.end_frame();
        append_frame(gathered, frame);
    }
    for (const auto& frame : main) {
        copied.begin_frame();
        serialize_ipc_main_frame(frame, copied.body());
        copied.end_frame();
        append_frame(gathered, frame);
    }
    const std::string expected(copied.bytes());
    ASSERT_EQ(gathered.size(), expected.size());
    EXPECT_LT(gathered.bytes().size(), 4096u);  // the messages themselves were not copied

    for (const bool blocking : {false, true}) {
        FrameBuffer frames;
        for (const auto& frame : service) append_frame(frames, frame);
        for (const auto& frame : main) append_frame(frames, frame);
        Pair p;
        std::string received;
        std::thread drain([&] {
            std::string chunk(65537, '\0');
            std::error_code ec;
            while (!ec) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                received.append(chunk.data(), p.b.read_some(asio::buffer(chunk), ec));
            }
        });
        Status written;
        if (blocking) {
            written = write_frames_blocking(p.a, frames);
        } else {
            p.rt.block_on(
                [&]() -> runtime::Task<void> { written = co_await write_frames(p.a, frames); }());
        }
        p.a.shutdown(asio::socket_base::shutdown_send);
        drain.join();
        EXPECT_TRUE(written.ok()) << blocking;
        EXPECT_TRUE(frames.empty()) << blocking;
        EXPECT_TRUE(received == expected) << blocking;
    }
}

}  // namespace
