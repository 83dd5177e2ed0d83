// The feedback archive: a 64 MiB log directory in 4 sessions and two 8 MiB attachments packed
// into feedback.zip, against the same bytes deflated (zlib level 6, 8 KiB blocks) into one
// file, the least any archive of them costs.

#include <stdlib.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "process/main/runtime/actors/account/feedback.hpp"
#include "velmora/log/log.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::account_actor::FeedbackArchiveGuard;
using velmora::account_actor::FeedbackOptions;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Log-like text: repeated shapes with varying numbers, so that it compresses as logs do.
std::string log_text(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 200);
    char line[200];
    while (text.size() < size) {
        const int n = std::snprintf(line, sizeof line,
                                    "2026-12-17T17:%02u:%02u.%06uZ INFO velmora::actors::task: "
                                    "task %u finished in %u ms (queue %u)\n",
                                    random() % 60, random() % 60, random() % 1000000,
                                    random() % 100000, random() % 5000, random() % 64);
        text.append(line, static_cast<std::size_t>(n));
    }
    text.resize(size);
    return text;
}

struct Fixture {
    fs::path root;
    FeedbackOptions options;
    std::vector<fs::path> attachments;
    std::vector<fs::path> all_files;

    Fixture() {
        char name[] = "/tmp/velmora-feedback-bench-XXXXXX";
        root = ::mkdtemp(name);
        options.log_directory = root / "logs";
        options.temp_directory = root / "temp";
        fs::create_directories(*options.temp_directory);
        for (int session = 0; session < 4; ++session) {
            const auto dir = *options.log_directory / ("session-" + std::to_string(session));
            fs::create_directories(dir);
            for (int file = 0; file < 4; ++file) {
                const auto path = dir / ("velmora-" + std::to_string(file) + ".log");
                std::ofstream(path, std::ios::binary)
                    << log_text(4 * kMiB, static_cast<std::uint32_t>(session * 4 + file));
                all_files.push_back(path);
            }
        }
        for (int i = 0; i < 2; ++i) {
            const auto path = root / ("attachment-" + std::to_string(i) + ".txt");
            std::ofstream(path, std::ios::binary) << log_text(8 * kMiB, 100u + i);
            attachments.push_back(path);
            all_files.push_back(path);
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ArchiveBuild(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::optional<FeedbackArchiveGuard> guard;
        auto built = velmora::account_actor::build_feedback_archive_blocking(f.attachments,
                                                                             f.options, guard);
        if (!built.ok()) state.SkipWithError(built.error().message().c_str());
    }
    state.SetBytesProcessed(state.iterations() * 80 * static_cast<std::int64_t>(kMiB));
}

void BM_ArchiveBaselineZlib(benchmark::State& state) {
    auto& f = fixture();
    const auto out_path = f.root / "baseline.deflate";
    std::vector<unsigned char> in(8192), out(8192);
    for (auto _ : state) {
        std::FILE* out_file = std::fopen(out_path.c_str(), "wb");
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (const auto& path : f.all_files) {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            std::size_t n;
            while ((n = std::fread(in.data(), 1, in.size(), file)) > 0) {
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
                do {
                    z.next_out = out.data();
                    z.avail_out = static_cast<uInt>(out.size());
                    deflate(&z, Z_NO_FLUSH);
                    std::fwrite(out.data(), 1, out.size() - z.avail_out, out_file);
                } while (z.avail_out == 0);
            }
            std::fclose(file);
        }
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, Z_FINISH);
            std::fwrite(out.data(), 1, out.size() - z.avail_out, out_file);
        } while (rc != Z_STREAM_END);
        deflateEnd(&z);
        std::fclose(out_file);
    }
    state.SetBytesProcessed(state.iterations() * 80 * static_cast<std::int64_t>(kMiB));
}

BENCHMARK(BM_ArchiveBuild)->Name("archive/build")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveBaselineZlib)->Name("archive/baseline_zlib")->Unit(benchmark::kMillisecond);

}  // namespace
