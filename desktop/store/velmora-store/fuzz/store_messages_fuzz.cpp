// Pages and services send the store JSON: snapshots, commands and patches. Any text reads as
// each of them or is refused, never a crash; what reads writes again and reads back equal. A
// patch that reads is applied to a tree with a project in it: applied or refused, never a
// crash, a refused patch leaves the tree exactly as it was, and the tree still writes and
// reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/patch.hpp"

using namespace velmora;
using namespace velmora::store;

namespace {

template <typename T>
std::string text_of(const T& value) {
    std::string out;
    json::Writer w(out, json::Writer::Style::Compact);
    write(w, value);
    return out;
}

// Written and read back, the value is equal.
template <typename T>
void round_trip(const T& value) {
    const std::string text = text_of(value);
    T back{};
    json::Error error;
    if (!json::read_text(text, back, error) || !(back == value)) __builtin_trap();
}

const Root& base_root() {
    static const Root root = [] {
        Root r = initial_root();
        Project project = new_default_project();
        project.id = "p1";
        project.name = "Fuzzed";
        r.projects.insert("p1", std::move(project));
        return r;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Error error;
    if (Root snapshot; json::read_text(text, snapshot, error)) round_trip(snapshot);
    if (GenericCommand command; json::read_text(text, command, error)) round_trip(command);
    if (GenericPatch patch; json::read_text(text, patch, error)) {
        round_trip(patch);
        Root root = base_root();
        auto applied = apply_generic_patch(root, patch);
        if (!applied.ok()) {
            if (!(root == base_root())) __builtin_trap();
        } else {
            round_trip(root);
            (void)changes_project_content(patch.kind);
        }
    }
    return 0;
}
