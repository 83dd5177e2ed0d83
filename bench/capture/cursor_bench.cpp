// The cursor analysis of a long recording against reading the same records by hand (one read
// of the whole file, lengths and fields byte-swapped, nothing kept).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <vector>

#include "velmora/capture/cursor_recording.hpp"

namespace {

using namespace velmora::capture;

constexpr int kEvents = 1'000'000;

const std::filesystem::path& recording() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("velmora-cursor-bench-" + std::to_string(::getpid()) + ".cursor");
        auto writer = create_cursor_recording(p);
        // Records straight into one buffer: a million unbuffered writes would dominate set-up.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(kEvents) * 34);
        for (int i = 0; i < kEvents; ++i) {
            CursorEvent e;
            e.time = {static_cast<std::int64_t>(i) * 31'000'000, 1'000'000'000};
            e.x = static_cast<float>((i * 7) % 1920);
            e.y = static_cast<float>((i / 50) % 1080);
            e.width = 1920;
            e.height = 1080;
            e.shape = static_cast<CursorShape>((i / 200) % 3);
            e.kind = i % 40 == 0   ? CursorEventKind::Pressed
                     : i % 40 == 3 ? CursorEventKind::Released
                                   : CursorEventKind::Moved;
            std::uint8_t length[4] = {0, 0, 0, 30};
            bytes.insert(bytes.end(), length, length + 4);
            auto body = serialize_cursor_event(e);
            bytes.insert(bytes.end(), body.begin(), body.end());
        }
        int fd = writer->file().fd();
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return p;
    }();
    // Registered once the path is made, so that it runs before the path is destroyed.
    static const bool removed_at_exit = [] {
        std::atexit([] { std::filesystem::remove(path); });
        return true;
    }();
    (void)removed_at_exit;
    return path;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void baseline_read(benchmark::State& state) {
    const auto& path = recording();
    std::vector<std::uint8_t> data(std::filesystem::file_size(path));
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t got = 0;
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        double sum = 0;
        for (std::size_t at = 4; at + 4 <= got;) {
            std::uint32_t length = be32(&data[at]);
            const std::uint8_t* body = &data[at + 4];
            float x = std::bit_cast<float>(be32(body + 1));
            float w = std::bit_cast<float>(be32(body + 9));
            std::int64_t value =
                static_cast<std::int64_t>((std::uint64_t{be32(body + 17)} << 32) | be32(body + 21));
            sum += x / w + static_cast<double>(value) / be32(body + 25) + body[0] + body[29];
            at += 4 + length;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(baseline_read)->Name("cursor_analyze/baseline_read")->Unit(benchmark::kMillisecond);

void analyze(benchmark::State& state) {
    const auto& path = recording();
    for (auto _ : state) {
        auto analysis = analyze_cursor_recording(path);
        if (!analysis.ok()) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(analysis);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(analyze)->Name("cursor_analyze/analyze")->Unit(benchmark::kMillisecond);

}  // namespace
