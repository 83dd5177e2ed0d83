#pragma once
// Command reduction: one state-changing command becomes the ordered list of patches that carry
// it out, computed against the root as it stands. The list order is the application order.
//
// Reducers only read their arguments and append patches; their checks (the root holds an id, a
// dialog is open) stay true only because the caller reduces and applies under one exclusive
// hold of the store.

#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::reducer {

using Patches = std::vector<store::GenericPatch>;

// The patches of one command, or the first reducer error (then no patch survives, not even
// those of the reducers that ran before the failing one). `stamps` gives every new id and
// wall-clock reading of the command.
Result<Patches> reduce_command(const store::Root& root, const store::GenericCommand& command,
                               store::Stamps& stamps);

}  // namespace velmora::reducer
