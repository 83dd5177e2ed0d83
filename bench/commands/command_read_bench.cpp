#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/model/commands.hpp"

// 100,000 commands as the window shell receives them from web views: the IPC message text
// {"type":"ipc","message":<envelope>} with the envelope written as a value tree writes it. The
// shell parses each text into a value tree and reads the envelope from the `message` member.
// The baseline parses the same texts into untyped nlohmann-json trees. Every command of the
// vocabulary occurs; the commands are generated from fixed seeds, so runs compare.

namespace {

namespace json = velmora::json;
namespace store = velmora::store;

constexpr int kCommands = 100'000;

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        out.reserve(kCommands);
        for (int i = 0; i < kCommands; ++i) {
            velmora::model::Arbitrary a(std::uint64_t(i) + 1);
            store::GenericCommand command;
            arbitrary(a, command);
            std::string text = R"({"message":)";
            json::Writer w(text, json::Writer::Style::Compact);
            write_sorted(w, command);
            text += R"(,"type":"ipc"})";
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

// The window shell's read: text -> value tree -> `message` -> GenericCommand.
bool read_ipc_command(std::string_view text, store::GenericCommand& out, json::Error& error) {
    json::Value tree;
    if (!json::parse(text, tree, error) || !tree.is_object()) return false;
    const json::Value* type = tree.find("type");
    if (!type || !type->is_string() || type->as_string() != "ipc") return false;
    for (auto& member : tree.as_object()) {
        if (member.key == "message") {
            return json::read_value(std::move(member.value), json::Source::Tree, out, error);
        }
    }
    return false;
}

void commands_read_ipc(benchmark::State& state) {
    const auto& texts = corpus();
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const auto& text : texts) {
            store::GenericCommand command;
            json::Error error;
            if (!read_ipc_command(text, command, error)) {
                state.SkipWithError(error.text().c_str());
                return;
            }
            benchmark::DoNotOptimize(command);
        }
    }
    state.counters["commands_per_second"] =
        benchmark::Counter(double(state.iterations()) * kCommands, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void commands_baseline_nlohmann(benchmark::State& state) {
    const auto& texts = corpus();
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const auto& text : texts) {
            auto tree = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(tree);
        }
    }
    state.counters["commands_per_second"] =
        benchmark::Counter(double(state.iterations()) * kCommands, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(commands_read_ipc)->Name("commands/read_ipc")->Unit(benchmark::kMillisecond);
BENCHMARK(commands_baseline_nlohmann)
    ->Name("commands/baseline_nlohmann_tree")
    ->Unit(benchmark::kMillisecond);
