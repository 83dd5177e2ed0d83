// modeldump: a developer tool over the generated model types.
//
//   modeldump list                          every type name
//   modeldump names TYPE                    the type's variant tags and field names
//   modeldump read TYPE [--path P]          reads JSON from stdin, prints the debug text
//   modeldump write TYPE [--sorted|--pretty] [--path P]
//                                           reads JSON from stdin, writes it back
//   modeldump arbitrary TYPE [--seed N]     a generated value as JSON and as debug text
//
// P is text, value (the default), buffered or erased (the value tree read as task payloads are). A
// reader error prints the error text and exits 1.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/model/model.hpp"
#include "velmora/rich_text/model/types.hpp"
#include "velmora/store/model/types.hpp"

namespace {

using velmora::model::ReadPath;
using velmora::model::TypeInfo;
using velmora::model::WriteStyle;

std::vector<const TypeInfo*> all_types() {
    std::vector<const TypeInfo*> out;
    for (const auto* t : velmora::store::model_types()) out.push_back(t);
    for (const auto* t : velmora::rich_text::model_types()) out.push_back(t);
    return out;
}

int usage() {
    std::fputs(
        "usage: modeldump list\n"
        "       modeldump names TYPE\n"
        "       modeldump read TYPE [--path text|value|buffered|erased]\n"
        "       modeldump write TYPE [--sorted|--pretty] [--path text|value|buffered|erased]\n"
        "       modeldump arbitrary TYPE [--seed N]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const auto types = all_types();
    if (args[0] == "list") {
        for (const auto* t : types) std::cout << t->name << "\n";
        return 0;
    }
    if (args.size() < 2) return usage();
    const TypeInfo* type = velmora::model::find_type(types, args[1]);
    if (!type) {
        std::cerr << "modeldump: no model type named " << args[1] << "\n";
        return 2;
    }
    ReadPath path = ReadPath::Value;
    WriteStyle style = WriteStyle::Declared;
    std::uint64_t seed = 1;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--sorted") {
            style = WriteStyle::Sorted;
        } else if (args[i] == "--pretty") {
            style = WriteStyle::Pretty;
        } else if (args[i] == "--path" && i + 1 < args.size()) {
            const std::string& p = args[++i];
            if (p == "text") {
                path = ReadPath::Text;
            } else if (p == "value") {
                path = ReadPath::Value;
            } else if (p == "buffered") {
                path = ReadPath::Buffered;
            } else if (p == "erased") {
                path = ReadPath::Erased;
            } else {
                return usage();
            }
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seed = std::stoull(args[++i]);
        } else {
            return usage();
        }
    }

    const std::string& command = args[0];
    if (command == "names") {
        std::cout << velmora::model::names_text(*type);
        return 0;
    }
    if (command == "arbitrary") {
        auto [json, debug] = type->ops->arbitrary_json(seed);
        std::cout << json << "\n" << debug << "\n";
        return 0;
    }
    if (command != "read" && command != "write") return usage();

    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto result = command == "read" ? type->ops->read_debug(input, path)
                                    : type->ops->rewrite(input, path, style);
    if (!result) {
        std::cout << result.error().message() << "\n";
        return 1;
    }
    std::cout << *result << "\n";
    return 0;
}
