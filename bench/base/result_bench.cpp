#include <benchmark/benchmark.h>

#include "velmora/base/result.hpp"

// How much a Result costs over a plain return on the success path.
static velmora::Result<int> next(int v) {
    if (v < 0) return velmora::Err("negative");
    return v + 1;
}

static int next_plain(int v) {
    return v < 0 ? -1 : v + 1;
}

static void result_return_velmora(benchmark::State& state) {
    int v = 0;
    for (auto _ : state) {
        auto r = next(v);
        v = r.ok() ? *r : 0;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(result_return_velmora)->Name("result_return/velmora");

static void result_return_baseline(benchmark::State& state) {
    int v = 0;
    for (auto _ : state) {
        v = next_plain(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(result_return_baseline)->Name("result_return/baseline_plain_int");
