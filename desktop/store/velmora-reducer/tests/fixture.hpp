#pragma once
// What the reducer tests share: commands written as JSON texts (as pages send them), patch
// lists compared as compact JSON with sorted keys, and one small root with a project.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reducers.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer::testing {

using namespace velmora::store;

inline GenericCommand command(std::string_view json) {
    Result<GenericCommand> c = json::from_text<GenericCommand>(json);
    if (!c.ok()) ADD_FAILURE() << c.error().message() << "\n  in " << json;
    return c.ok() ? std::move(c).value() : GenericCommand{};
}

template <typename T>
std::string to_json(const T& value) {
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, value);
    return out;
}

// The patch list of a command as JSON, or "error: " and the message.
inline std::string reduce_text(const Root& root, std::string_view json, Stamps& stamps) {
    Result<Patches> patches = reduce_command(root, command(json), stamps);
    if (!patches.ok()) return "error: " + patches.error().message();
    return to_json(*patches);
}
inline std::string reduce_text(const Root& root, std::string_view json) {
    SeededStamps stamps(1, 1000.5);
    return reduce_text(root, json, stamps);
}

// Reduces and applies; fails the test on a reducer error. Commands that make new ids take
// one `stamps` across calls, so that their ids differ.
inline void reduce_and_apply(Root& root, std::string_view json, Stamps& stamps) {
    Result<Patches> patches = reduce_command(root, command(json), stamps);
    ASSERT_TRUE(patches.ok()) << patches.error().message();
    for (const GenericPatch& p : *patches) ASSERT_TRUE(apply_generic_patch(root, p).ok());
}
inline void reduce_and_apply(Root& root, std::string_view json) {
    SeededStamps stamps(1, 1000.5);
    reduce_and_apply(root, json, stamps);
}

// "<node>@<scope kind>" per patch: the shape of a list without its values.
inline std::vector<std::string> shape(const Patches& patches) {
    std::vector<std::string> out;
    for (const GenericPatch& p : patches) {
        const std::string kind = to_json(p.kind);
        const std::string scope = to_json(p.scope);
        auto field = [](const std::string& text, std::string_view key) {
            const std::size_t at = text.find(std::string("\"") + std::string(key) + "\":\"");
            const std::size_t start = at + key.size() + 4;
            return text.substr(start, text.find('"', start) - start);
        };
        out.push_back(field(kind, "__patch_kind") + "@" + field(scope, "kind"));
    }
    return out;
}

// A root with project "p" (scene "s" with take "t" and clip "c", media "m", project source
// "ps", advice "a"), a second project "q", loading session "ls", notification "n", detected
// source "src" and running task "rt".
Root small_root();

}  // namespace velmora::reducer::testing
