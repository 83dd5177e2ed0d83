#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"

// A 10 MB document shaped like a store snapshot: projects by id holding scenes by id, takes,
// clips, lists of positions, nested option values, ids, names with the odd escape, integers and
// floats.
namespace {

struct Rng {
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

std::string make_id(Rng& r) {
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += hex[r.next() & 15];
    }
    return id;
}

void clip(velmora::json::Writer& w, Rng& r) {
    w.begin_object();
    w.key("id");
    w.string(make_id(r));
    w.key("media");
    w.string(make_id(r));
    w.key("media_track");
    w.begin_object();
    w.key("kind");
    w.string((r.next() & 1) ? "Video" : "Audio");
    w.end_object();
    w.key("start_offset");
    w.f64(r.unit() * 1000);
    w.key("duration");
    if (r.next() & 3) {
        w.f64(r.unit() * 60);
    } else {
        w.null();
    }
    w.end_object();
}

std::string make_document(std::size_t target) {
    Rng r;
    std::string out;
    velmora::json::Writer w(out);
    w.begin_object();
    w.key("patch_sequence");
    w.u64(123456);
    w.key("projects");
    w.begin_object();
    while (out.size() < target) {
        w.key(make_id(r));
        w.begin_object();
        w.key("name");
        w.string("Project \"draft\" \u00e9t\u00e9 #" + std::to_string(r.next() % 1000));
        w.key("closing");
        w.boolean(false);
        w.key("scenes");
        w.begin_object();
        for (int s = 0; s < 8; ++s) {
            w.key(make_id(r));
            w.begin_object();
            w.key("order");
            w.string("a" + std::to_string(s));
            w.key("script");
            w.string("Line one\nLine two\twith a tab and a \\ backslash");
            w.key("takes");
            w.begin_object();
            for (int t = 0; t < 4; ++t) {
                w.key(make_id(r));
                w.begin_object();
                w.key("start");
                w.i64(static_cast<std::int64_t>(r.next() % 100000) - 50000);
                w.key("clips");
                w.begin_array();
                for (int c = 0; c < 3; ++c) clip(w, r);
                w.end_array();
                w.end_object();
            }
            w.end_object();
            w.end_object();
        }
        w.end_object();
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return out;
}

const std::string& document() {
    static const std::string doc = make_document(10 * 1024 * 1024);
    return doc;
}

void parse_write_velmora(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        velmora::json::Value v;
        velmora::json::Error e;
        if (!velmora::json::parse(doc, v, e)) state.SkipWithError(e.text().c_str());
        std::string out;
        out.reserve(doc.size());
        velmora::json::Writer w(out);
        w.value(v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(parse_write_velmora)->Name("json_parse_write/velmora")->Unit(benchmark::kMillisecond);

void parse_write_nlohmann(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(doc);
        std::string out = v.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(parse_write_nlohmann)
    ->Name("json_parse_write/baseline_nlohmann")
    ->Unit(benchmark::kMillisecond);

// The near-limit anchor: a SIMD DOM parse alone, nothing written.
void parse_simdjson(benchmark::State& state) {
    const std::string& doc = document();
    simdjson::padded_string padded(doc);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto result = parser.parse(padded);
        if (result.error()) state.SkipWithError("simdjson parse failed");
        benchmark::DoNotOptimize(result.value_unsafe());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(parse_simdjson)
    ->Name("json_parse_write/baseline_simdjson_dom_parse_only")
    ->Unit(benchmark::kMillisecond);

// The two halves on their own.
void parse_velmora(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        velmora::json::Value v;
        velmora::json::Error e;
        benchmark::DoNotOptimize(velmora::json::parse(doc, v, e));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(parse_velmora)->Name("json_parse/velmora")->Unit(benchmark::kMillisecond);

void parse_nlohmann(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(parse_nlohmann)->Name("json_parse/baseline_nlohmann")->Unit(benchmark::kMillisecond);

void write_velmora(benchmark::State& state) {
    const std::string& doc = document();
    velmora::json::Value v = *velmora::json::parse(doc);
    for (auto _ : state) benchmark::DoNotOptimize(v.to_text());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(write_velmora)->Name("json_write/velmora")->Unit(benchmark::kMillisecond);

void write_nlohmann(benchmark::State& state) {
    const std::string& doc = document();
    auto v = nlohmann::json::parse(doc);
    for (auto _ : state) benchmark::DoNotOptimize(v.dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(write_nlohmann)->Name("json_write/baseline_nlohmann")->Unit(benchmark::kMillisecond);

}  // namespace
