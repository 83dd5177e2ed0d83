#pragma once
// The source-binding heuristic: which present device each unbound capture slot of every open
// project should use. It reads the store and never changes it.

#include <map>
#include <string>

#include "velmora/store/model/root.hpp"

namespace velmora::main_runtime {

// Project id -> (project source id -> device id): the new bindings; every open project has an
// entry, possibly empty.
using SourceBindings = std::map<std::string, std::map<std::string, std::string>>;

// Scores every connected device against every slot (affinities +1000 each, default camera or
// microphone +200, other of the same kind +100, a screen of the slot's sort +100, another kind
// -100000, negative dropped), then assigns greedily by score. A device is never given to two
// slots of one project, and a slot that is already bound keeps every device it meets from the
// slots after it.
SourceBindings compute_source_bindings(const store::Root& root);

}  // namespace velmora::main_runtime
