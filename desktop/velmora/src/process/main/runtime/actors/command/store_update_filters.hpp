#pragma once
// The store-update filters of the actors that persist a node of the store: each tells whether
// an update holds a patch of its node. The settings and activity actors save on them.

#include "velmora/store_core/update.hpp"

namespace velmora::command_actor {

// Whether a patch update holds a patch of the activity (settings) node; a history update, and a
// root patch that replaces the whole node, never do.
bool store_update_has_activity_patch(const store::StoreUpdate& update);
bool store_update_has_settings_patch(const store::StoreUpdate& update);

}  // namespace velmora::command_actor
