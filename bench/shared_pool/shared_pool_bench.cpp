// One 1920x1080 BGRA frame through the shared-memory pool: the producer (this process) fills
// it, the consumer (a child process) maps and reads it and answers; measured per round trip
// beside two baselines: one memcpy of the same bytes, and the same fill and read done in one
// process on a private buffer (the work itself, without the pool and the second process).
// Two more variants split the round trip: the hand-off without touching the frame, and the
// frame through a plain shared mapping without the pool.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace {

using namespace velmora::shared_pool;

constexpr std::uint64_t kFrameBytes = 1920ull * 1080 * 4;
constexpr auto kExecutionScope = velmora::execution_scope::ExecutionScope::Dev;

struct WireRef {
    std::uint64_t size;
    std::uint64_t index;
    std::uint32_t version;
    std::uint32_t read_all;  // 0: read one word only (the pool's own cost)
};

bool send_all(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool receive_all(int fd, void* data, std::size_t size) {
    return ::recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// The word sum of a frame: every byte is read. Four sums keep the loads independent.
__attribute__((noinline)) std::uint64_t sum_words(std::span<const std::byte> bytes) {
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const auto* p = bytes.data();
    for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        s0 += w[0];
        s1 += w[1];
        s2 += w[2];
        s3 += w[3];
    }
    return s0 + s1 + s2 + s3;
}

// Fills a frame with one byte value, with plain stores (as a renderer writes its pixels), so
// that the frame is still in the cache when the consumer reads it.
__attribute__((noinline)) void fill_frame(std::span<std::byte> bytes, std::uint8_t value) {
    const std::uint64_t word = 0x0101010101010101ull * value;
    auto* p = bytes.data();
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) std::memcpy(p + i, &word, 8);
}

std::uint64_t expected_sum(std::uint8_t value) {
    return (kFrameBytes / 8) * (0x0101010101010101ull * value);
}

int run_consumer(int fd, const std::string& scope) {
    auto pool = create_consumer_pool(kExecutionScope);
    WireRef wire{};
    while (receive_all(fd, &wire, sizeof wire) && wire.size != 0) {
        std::uint64_t sum = 0;
        {
            auto view = open_shared_buffer_view(pool, {scope, wire.size, wire.index, wire.version});
            if (!view.ok() || !view->has_value()) return 2;
            const auto payload = (*view)->payload();
            sum = wire.read_all ? sum_words(payload) : sum_words(payload.first(32));
        }
        if (!send_all(fd, &sum, sizeof sum)) return 3;
    }
    return 0;
}

// Times one frame per iteration, then tells the consumer to stop and waits for it.
template <typename OneFrame>
void run_frames(benchmark::State& state, int fd, pid_t child, OneFrame& one_frame) {
    // One frame before the clock runs: the section is made and both processes map it once per
    // run, which is no per-frame cost (the baselines, too, touch their buffers before timing).
    // On a virtual machine that fills its page tables lazily that first frame can cost a
    // hundred frames, and its share of the mean would hang on the iteration count.
    if (const char* failure = one_frame()) state.SkipWithError(failure);
    for (auto _ : state) {
        if (const char* failure = one_frame()) {
            state.SkipWithError(failure);
            break;
        }
    }
    const WireRef stop{0, 0, 0, 0};
    send_all(fd, &stop, sizeof stop);
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void round_trip(benchmark::State& state, bool touch_frame) {
    // The consumer releases its view before it answers, so the producer may take the same
    // buffer straight back; with the 1000 ms hold every frame of a tight loop would need a
    // section of its own.
    auto options = default_producer_pool_options();
    options.scope = "bench" + std::to_string(::getpid());
    options.reuse_delay_ms = 0;
    auto pool = create_producer_pool(kExecutionScope, options);
    if (!pool.ok()) {
        state.SkipWithError("pool failed");
        return;
    }
    // The pool's own scope, which its references carry.
    const std::string scope = pool->scope();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::_exit(run_consumer(fds[1], scope));
    }
    ::close(fds[1]);
    const int fd = fds[0];

    std::uint8_t frame = 0;
    // One frame through the pool: allocate, fill, hand over, wait for the consumer's sum.
    const auto one_frame = [&]() -> const char* {
        auto buffer = allocate_shared_buffer(*pool, kFrameBytes);
        if (!buffer.ok()) return "allocation failed";
        ++frame;
        if (touch_frame) fill_frame(buffer->bytes_mut(), frame);
        const auto& ref = buffer->buffer_ref();
        const WireRef wire{ref.size, ref.index, ref.version, touch_frame ? 1u : 0u};
        std::uint64_t sum = 0;
        if (!send_all(fd, &wire, sizeof wire) || !receive_all(fd, &sum, sizeof sum))
            return "consumer gone";
        if (touch_frame && sum != expected_sum(frame)) return "consumer read a different frame";
        return nullptr;
    };
    run_frames(state, fd, child, one_frame);
}
void shared_pool_frame_round_trip(benchmark::State& state) {
    round_trip(state, true);
}
BENCHMARK(shared_pool_frame_round_trip)->Name("shared_pool_frame/round_trip")->UseRealTime();

// The same hand-off with the frame left untouched: what the pool itself costs per frame.
void shared_pool_frame_handoff_only(benchmark::State& state) {
    round_trip(state, false);
}
BENCHMARK(shared_pool_frame_handoff_only)->Name("shared_pool_frame/handoff_only")->UseRealTime();

// The same fill, hand-off and read through one shared mapping that both processes have from
// before the fork, with the payload 4 bytes into it as in a pool section: no names, no locks,
// no versions. What any pool's round trip is bound by on this machine; the gap between it and
// round_trip is what the pool itself costs per frame.
void shared_pool_frame_raw_mapping(benchmark::State& state) {
    const std::size_t section_bytes = kFrameBytes + kHeaderSize;
    void* section =
        ::mmap(nullptr, section_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (section == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    const std::span<std::byte> payload(static_cast<std::byte*>(section) + kHeaderSize, kFrameBytes);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        ::munmap(section, section_bytes);
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        WireRef wire{};
        while (receive_all(fds[1], &wire, sizeof wire) && wire.size != 0) {
            const std::uint64_t sum = sum_words(payload);
            if (!send_all(fds[1], &sum, sizeof sum)) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const int fd = fds[0];

    std::uint8_t frame = 0;
    const auto one_frame = [&]() -> const char* {
        ++frame;
        fill_frame(payload, frame);
        const WireRef wire{kFrameBytes, 0, frame, 1};
        std::uint64_t sum = 0;
        if (!send_all(fd, &wire, sizeof wire) || !receive_all(fd, &sum, sizeof sum))
            return "consumer gone";
        if (sum != expected_sum(frame)) return "consumer read a different frame";
        return nullptr;
    };
    run_frames(state, fd, child, one_frame);
    ::munmap(section, section_bytes);
}
BENCHMARK(shared_pool_frame_raw_mapping)->Name("shared_pool_frame/raw_mapping")->UseRealTime();

void shared_pool_frame_baseline_memcpy(benchmark::State& state) {
    std::vector<std::byte> from(kFrameBytes, std::byte{1}), to(kFrameBytes, std::byte{0});
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(shared_pool_frame_baseline_memcpy)
    ->Name("shared_pool_frame/baseline_memcpy")
    ->UseRealTime();

void shared_pool_frame_baseline_fill_read(benchmark::State& state) {
    std::vector<std::byte> frame_bytes(kFrameBytes, std::byte{0});
    std::uint8_t frame = 0;
    for (auto _ : state) {
        ++frame;
        fill_frame(frame_bytes, frame);
        const std::uint64_t sum = sum_words(frame_bytes);
        if (sum != expected_sum(frame)) {
            state.SkipWithError("read a different frame");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(shared_pool_frame_baseline_fill_read)
    ->Name("shared_pool_frame/baseline_fill_read")
    ->UseRealTime();

}  // namespace
