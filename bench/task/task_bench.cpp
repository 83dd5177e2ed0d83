#include <benchmark/benchmark.h>

#include <string>

#include "large_project.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/task/payloads.hpp"
#include "velmora/task/request.hpp"

// The request hash of an export of the large project (300 scenes, 3600 segments, a 40000-token
// transcript): the arguments written as compact JSON, hashed, then the short second hash. It is
// computed once per export request, against writing the same arguments as compact JSON alone,
// which the hash has to do anyway: BLAKE3 and the rest should cost at most as much again.

namespace {

velmora::task::ExportVideoTaskArgs export_args() {
    velmora::task::ExportVideoTaskArgs args;
    args.project = velmora::store::testing::make_large_project();
    args.output_path = "/home/user/Videos/large.mp4";
    args.resolution_multiplier = 1.0;
    args.fps = 30;
    return args;
}

const velmora::task::TaskArgs& large_args() {
    static const auto args = velmora::task::make_args(export_args());
    return *args;
}

void request_hash(benchmark::State& state) {
    const auto& args = large_args();
    for (auto _ : state) {
        auto hash = velmora::task::compute_request_hash("export_video", args);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(request_hash)->Name("export_request_hash/hash")->Unit(benchmark::kMillisecond);

void compact_json(benchmark::State& state) {
    const auto& args = large_args();
    // One buffer for every iteration, as the hash keeps one per thread: both variants then
    // measure the writing and hashing, not the allocator faulting in fresh megabytes.
    std::string out;
    for (auto _ : state) {
        out.clear();
        velmora::json::Writer w(out);
        auto written = args.write_content(w, false);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(compact_json)
    ->Name("export_request_hash/baseline_compact_json")
    ->Unit(benchmark::kMillisecond);

}  // namespace
