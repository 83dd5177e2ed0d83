// Frames between two processes: a child writes, this process reads. The variant sends envelope
// frames (a `Payload` whose JSON value is a string of the payload size) through the library's
// writer (`append_frame`, `write_frames_blocking`: a large message leaves by gather write from the
// envelope), batching up to 64 KiB into one write; the reader parses every envelope. The baseline
// is a raw socketpair loop that moves the same messages the way the library does, without
// envelopes or parsing: length-prefixed messages gathered up to 64 KiB per write, read in chunks
// of up to 64 KiB (or one message, when larger) and walked message by message.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <string>

#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/frame.hpp"

using namespace velmora::ipc;

namespace {

struct Child {
    pid_t pid = -1;
    int fd = -1;
    ~Child() {
        if (fd >= 0) ::close(fd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Forks a writer that runs `body(fd)` and exits; returns our end.
template <typename F>
void start_writer(Child& child, F body) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    child.fd = fds[0];
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string payload_json(std::size_t size) {
    return "\"" + std::string(size - 2, 'p') + "\"";
}

void envelope_frames(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string payload = payload_json(size);
    const auto frames = static_cast<std::int64_t>(state.max_iterations);
    Child child;
    start_writer(child, [&](int fd) {
        asio::io_context io;
        Socket out(io);
        out.assign(asio::local::stream_protocol(), fd);
        FrameBuffer buffer;
        const IpcServiceFrame frame = IpcServiceFrame::payload(payload);
        for (std::int64_t i = 0; i < frames; ++i) {
            append_frame(buffer, frame);
            if (buffer.size() >= 64 * 1024 || i + 1 == frames) {
                if (!write_frames_blocking(out, buffer).ok()) return;
            }
        }
    });
    asio::io_context io;
    Socket socket(io);
    socket.assign(asio::local::stream_protocol(), child.fd);
    child.fd = -1;
    FrameReader reader(FrameSide::Main);
    for (auto _ : state) {
        auto body = reader.next_blocking(socket);
        if (!body.ok()) {
            state.SkipWithError(body.error().message().c_str());
            break;
        }
        auto envelope = parse_ipc_service_frame(std::move(*body));
        if (!envelope.ok()) {
            state.SkipWithError(envelope.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(envelope->json().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void baseline_raw(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto frames = static_cast<std::int64_t>(state.max_iterations);
    constexpr std::size_t kBatch = 64 * 1024;
    Child child;
    start_writer(child, [&](int fd) {
        std::string message(4 + size, 'p');
        const auto length = static_cast<std::uint32_t>(size);
        std::memcpy(message.data(), &length, 4);
        std::string batch;
        for (std::int64_t i = 0; i < frames; ++i) {
            batch += message;
            if (batch.size() >= kBatch || i + 1 == frames) {
                if (!write_all(fd, batch.data(), batch.size())) return;
                batch.clear();
            }
        }
    });
    // Unread bytes are [begin, end) of `in`; a message is taken once all of it is there.
    std::string in(std::max(kBatch, 4 + size), '\0');
    std::size_t begin = 0, end = 0;
    for (auto _ : state) {
        for (;;) {
            if (end - begin >= 4) {
                std::uint32_t length;
                std::memcpy(&length, in.data() + begin, 4);
                if (end - begin >= 4 + length) {
                    benchmark::DoNotOptimize(in.data() + begin + 4);
                    begin += 4 + length;
                    break;
                }
            }
            if (begin > 0) {
                std::memmove(in.data(), in.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            const ssize_t r = ::read(child.fd, in.data() + end, in.size() - end);
            if (r <= 0) {
                state.SkipWithError("raw read failed");
                return;
            }
            end += static_cast<std::size_t>(r);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

}  // namespace

BENCHMARK(envelope_frames)->Name("ipc_frames/envelope")->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(baseline_raw)
    ->Name("ipc_frames/baseline_raw_socketpair")
    ->Arg(64)
    ->Arg(1 << 20)
    ->UseRealTime();
