#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "large_project.hpp"
#include "velmora/model/json.hpp"

// Writing and reading the snapshot of a large project (300 scenes, 3600 timeline segments, a
// 40000-token transcript), against nlohmann-json building and dumping / parsing the same document.

namespace {

using velmora::store::Store;

const Store& large_store() {
    static const Store store = velmora::store::testing::make_large_store();
    return store;
}

const std::string& snapshot_text() {
    static const std::string text = [] {
        std::string out;
        velmora::json::Writer w(out);
        write(w, large_store());
        return out;
    }();
    return text;
}

void snapshot_write_velmora(benchmark::State& state) {
    const Store& store = large_store();
    std::string out;
    for (auto _ : state) {
        out.clear();
        velmora::json::Writer w(out);
        write(w, store);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK(snapshot_write_velmora)
    ->Name("store_snapshot_write/velmora")
    ->Unit(benchmark::kMillisecond);

// The equivalent document held by nlohmann-json: the tree is built (copied node by node from a
// prepared tree) and dumped, as a writer that builds a document first would do.
void snapshot_write_nlohmann(benchmark::State& state) {
    const nlohmann::json prepared = nlohmann::json::parse(snapshot_text());
    std::string out;
    for (auto _ : state) {
        nlohmann::json doc = prepared;
        out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK(snapshot_write_nlohmann)
    ->Name("store_snapshot_write/baseline_nlohmann")
    ->Unit(benchmark::kMillisecond);

void snapshot_read_velmora(benchmark::State& state, velmora::model::ReadPath path) {
    const std::string& text = snapshot_text();
    for (auto _ : state) {
        auto store = velmora::model::read_json<Store>(text, path);
        if (!store.ok()) state.SkipWithError(store.error().message().c_str());
        benchmark::DoNotOptimize(store);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK_CAPTURE(snapshot_read_velmora, text, velmora::model::ReadPath::Text)
    ->Name("store_snapshot_read/velmora_text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snapshot_read_velmora, value, velmora::model::ReadPath::Value)
    ->Name("store_snapshot_read/velmora_value")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(snapshot_read_velmora, buffered, velmora::model::ReadPath::Buffered)
    ->Name("store_snapshot_read/velmora_buffered")
    ->Unit(benchmark::kMillisecond);

void snapshot_read_nlohmann(benchmark::State& state) {
    const std::string& text = snapshot_text();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(snapshot_read_nlohmann)
    ->Name("store_snapshot_read/baseline_nlohmann")
    ->Unit(benchmark::kMillisecond);

// A deep copy of the whole store, as a store snapshot takes one.
void snapshot_copy(benchmark::State& state) {
    const Store& store = large_store();
    for (auto _ : state) {
        Store copy = store;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(snapshot_text().size()));
}
BENCHMARK(snapshot_copy)->Name("store_snapshot_copy/velmora")->Unit(benchmark::kMillisecond);

}  // namespace
