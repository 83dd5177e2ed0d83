// `velmora-dev task`: the request hash and the payload readers of background tasks.
//   task hash KIND ARGS                  the request hash of KIND with the arguments ARGS (their
//                                        plain form, or tagged with "type")
//   task read args|result|update JSON    the payload's debug text, or the reader's error

#include <cstdio>
#include <string>
#include <vector>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/json/value.hpp"
#include "velmora/task/model.hpp"
#include "velmora/task/payload.hpp"
#include "velmora/task/request.hpp"

namespace {

using velmora::dev::print_line;

namespace task = velmora::task;
namespace json = velmora::json;

constexpr const char* kUsage =
    "usage: velmora-dev task hash KIND ARGS\n"
    "       velmora-dev task read args|result|update JSON\n";

int usage() {
    return velmora::dev::print_usage(kUsage);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

// export_video -> ExportVideoTaskArgs: the argument type of a kind.
std::string args_type_of(const std::string& kind) {
    std::string out;
    bool upper = true;
    for (char c : kind) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out + "TaskArgs";
}

int hash(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    const std::string& kind = args[1];
    auto value = json::parse(args[2]);
    if (!value.ok()) return fail(value.error().message());
    // Plain arguments get the tag of the kind's argument type.
    std::string text = args[2];
    if (!value->is_object() || value->find(task::kPayloadTagKey) == nullptr) {
        json::Value tagged = json::Value::object();
        tagged.insert(std::string(task::kPayloadTagKey), json::Value(args_type_of(kind)));
        if (value->is_object()) {
            for (auto& member : value->as_object()) tagged.insert(member.key, member.value);
        } else if (value->is_string()) {
            tagged.insert(value->as_string(), json::Value());
        } else if (!value->is_null()) {
            tagged.insert("value", *value);
        }
        text = tagged.to_text();
    }
    auto read = task::args_from_text(text);
    if (!read.ok()) return fail(read.error().message());
    auto hashed = task::compute_request_hash(kind, **read);
    if (!hashed.ok()) return fail(hashed.error().message());
    return print_line(*hashed);
}

int read_payload(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    const std::string& family = args[1];
    if (family == "args") {
        auto read = task::args_from_text(args[2]);
        if (!read.ok()) return fail(read.error().message());
        return print_line((*read)->debug_text());
    }
    if (family == "result") {
        auto read = task::result_from_text(args[2]);
        if (!read.ok()) return fail(read.error().message());
        return print_line((*read)->debug_text());
    }
    if (family == "update") {
        auto read = task::update_from_text(args[2]);
        if (!read.ok()) return fail(read.error().message());
        return print_line((*read)->debug_text());
    }
    return usage();
}

int run_task(std::vector<std::string> args) {
    if (args.empty()) return usage();
    if (args[0] == "hash") return hash(args);
    if (args[0] == "read") return read_payload(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("task", "request hashes and task payload readers", run_task);
