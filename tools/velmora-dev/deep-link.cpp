// velmora-dev deep-link parse TEXT: the command a deep link gives (JSON, sorted keys), or
// "error: <text>" with the parsed URL as the parser quotes it.

#include <string>
#include <vector>

#include "output.hpp"
#include "process/main/runtime/actors/deep_link/parse.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage = "usage: velmora-dev deep-link parse TEXT\n";

int run_deep_link(std::vector<std::string> args) {
    if (args.size() != 2 || args[0] != "parse") return print_usage(kUsage);
    auto command = deep_link_actor::parse_deep_link(args[1]);
    if (!command.ok()) return print_error(command.error().message());
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, *command);
    return print_line(out);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("deep-link", "parse a deep link into its command", run_deep_link);

}  // namespace velmora::dev
