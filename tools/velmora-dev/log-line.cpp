// velmora-dev log-line header|record: reads one log file line from standard input and prints it
// as JSON with sorted keys, or "error: <text>" with the reader's message.

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/log/record.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage = "usage: velmora-dev log-line header|record < LINE\n";

std::string read_stdin() {
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    // One line: its line feed is not part of it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

int run_log_line(std::vector<std::string> args) {
    if (args.size() != 1) return print_usage(kUsage);
    if (args[0] == "header") {
        auto h = log::read_log_header(read_stdin());
        if (!h.ok()) return print_error(h.error().message());
        std::string out = "{\"name\":";
        log::append_json_string(out, h->name);
        return print_line(out + ",\"pid\":" + std::to_string(h->pid) + "}");
    }
    if (args[0] == "record") {
        auto r = log::read_log_record(read_stdin());
        if (!r.ok()) return print_error(r.error().message());
        std::string out = "{\"args\":";
        log::append_json_string(out, r->args);
        return print_line(out + ",\"level\":" + std::to_string(r->level) +
                          ",\"time\":" + std::to_string(r->time) + "}");
    }
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("log-line", "read one log file line (header or record)", run_log_line);

}  // namespace velmora::dev
