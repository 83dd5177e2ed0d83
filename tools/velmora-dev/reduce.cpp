// velmora-dev reduce: reduces commands against a store and applies their patches as the command
// actor would, printing one line per command: the patch list (compact JSON, sorted keys) or
// "error: " and the message.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "subcommand.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/records.hpp"

namespace velmora::dev {
namespace {

using namespace velmora::store;

constexpr const char* kUsage =
    "usage: velmora-dev reduce [--store FILE] [--clock SECONDS] [--seed N] [--print-store] "
    "COMMAND...\n";

// Every log record as one line on stderr.
class StderrSink final : public log::Sink {
public:
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& record) override {
        std::fprintf(stderr, "%s %.*s: %.*s\n", std::string(log::level_name(record.level)).c_str(),
                     int(record.target.size()), record.target.data(), int(record.message.size()),
                     record.message.data());
    }
    void flush() override { std::fflush(stderr); }
};

template <typename T>
std::string sorted_json(const T& value) {
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, value);
    return out;
}

struct Options {
    std::optional<std::string> store_file;
    std::optional<double> clock;
    std::optional<std::uint64_t> seed;
    bool print_store = false;
    std::vector<std::string> commands;
};

bool parse_options(const std::vector<std::string>& args, Options& o) {
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            const bool has_value = i + 1 < args.size();
            if (a == "--store" && has_value) {
                o.store_file = args[++i];
            } else if (a == "--clock" && has_value) {
                std::size_t used = 0;
                o.clock = std::stod(args[++i], &used);
                if (used != args[i].size()) return false;
            } else if (a == "--seed" && has_value) {
                std::size_t used = 0;
                o.seed = std::stoull(args[++i], &used);
                if (used != args[i].size()) return false;
            } else if (a == "--print-store") {
                o.print_store = true;
            } else if (a.starts_with("--")) {
                return false;
            } else {
                o.commands.push_back(a);
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

Result<Store> load_store(const Options& o) {
    if (!o.store_file) return initial_store();
    std::ifstream in(*o.store_file, std::ios::binary);
    if (!in) return Err("Failed to read store file: " + *o.store_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json::from_text<Store>(text);
}

// One command: reduced, numbered from the store's sequence and applied.
std::string reduce_one(Store& store, const std::string& text, Stamps& stamps) {
    Result<GenericCommand> command = json::from_text<GenericCommand>(text);
    if (!command.ok()) return "error: " + command.error().message();
    Result<reducer::Patches> patches = reducer::reduce_command(store.root, *command, stamps);
    if (!patches.ok()) return "error: " + patches.error().message();
    std::string line = sorted_json(*patches);
    std::vector<SharedPatch> shared;
    for (GenericPatch& patch : *patches) shared.emplace_back(std::move(patch));
    Result<std::vector<GenericPatchRecord>> records =
        number_patch_records(store.patch_sequence, std::move(shared));
    if (!records.ok()) return "error: " + records.error().message();
    AppliedRecords applied = apply_patch_records(store, *records);
    if (!applied.ok()) return "error: " + applied.error().text();
    return line;
}

int run_reduce(std::vector<std::string> args) {
    Options o;
    if (!parse_options(args, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Trace);

    Result<Store> store = load_store(o);
    if (!store.ok()) {
        std::fprintf(stderr, "velmora-dev reduce: %s\n", store.error().full_text().c_str());
        return 1;
    }
    std::unique_ptr<SeededStamps> seeded;
    Stamps* stamps = &system_stamps();
    if (o.clock || o.seed) {
        double clock = 0;
        if (o.clock) {
            clock = *o.clock;
        } else if (Result<double> now = system_stamps().now_unix_seconds(); now.ok()) {
            clock = *now;
        }
        seeded = std::make_unique<SeededStamps>(o.seed.value_or(0), clock);
        stamps = seeded.get();
    }
    for (const std::string& text : o.commands) {
        std::printf("%s\n", reduce_one(*store, text, *stamps).c_str());
    }
    if (o.print_store) std::printf("%s\n", sorted_json(*store).c_str());
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("reduce", "reduce commands against a store and apply their patches",
                       run_reduce);

}  // namespace velmora::dev
