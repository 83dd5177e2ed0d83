// `velmora-dev store`: one line from the store engine's small pure operations.
//   store midpoint PREV NEXT           the deterministic part of an order key ("-" = absent)
//   store scene-name [--base TEXT] [NAME...]
//   store layout-key [JSON]            the key of a store LayoutKind (none = absent)

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/layout_key.hpp"
#include "velmora/store/scene_names.hpp"
#include "velmora/store/sequence.hpp"

namespace {

using velmora::dev::print_line;

constexpr const char* kUsage =
    "usage: velmora-dev store midpoint PREV NEXT\n"
    "       velmora-dev store scene-name [--base TEXT] [NAME...]\n"
    "       velmora-dev store layout-key [JSON]\n";

int usage() {
    return velmora::dev::print_usage(kUsage);
}

int midpoint(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    auto key = [](const std::string& arg) {
        return arg == "-" ? std::nullopt : std::optional<std::string_view>(arg);
    };
    return print_line(velmora::store::midpoint_key(key(args[0]), key(args[1])));
}

int scene_name(std::vector<std::string> args) {
    std::optional<std::string> base;
    if (!args.empty() && args[0] == "--base") {
        if (args.size() < 2) return usage();
        base = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    std::optional<std::string_view> base_view;
    if (base) base_view = *base;
    return print_line(velmora::store::generate_scene_name(base_view, args));
}

int layout_key(const std::vector<std::string>& args) {
    if (args.size() > 1) return usage();
    std::optional<velmora::store::LayoutKind> layout;
    if (args.size() == 1) {
        auto read = velmora::model::read_json<velmora::store::LayoutKind>(
            args[0], velmora::model::ReadPath::Text);
        if (!read.ok()) {
            std::fprintf(stderr, "%s\n", read.error().message().c_str());
            return 2;
        }
        layout = std::move(*read);
    }
    return print_line(velmora::store::format_layout_key(layout));
}

int run_store(std::vector<std::string> args) {
    if (args.empty()) return usage();
    const std::string what = args[0];
    args.erase(args.begin());
    if (what == "midpoint") return midpoint(args);
    if (what == "scene-name") return scene_name(std::move(args));
    if (what == "layout-key") return layout_key(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("store", "order keys, scene names, layout keys", run_store);
