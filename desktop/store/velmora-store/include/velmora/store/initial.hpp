#pragma once

// The values the state tree starts from: the initial store the store engine builds once at
// start-up, the initial nodes inside it, and the default project that the code creating or
// loading a project starts from before it sets the id, name and content.

#include <optional>

#include "velmora/store/model/root.hpp"

namespace velmora::store {

Store initial_store();
Root initial_root();
App initial_app();
Settings initial_settings();
Activity initial_activity();
Permissions initial_permissions();
Recorder initial_recorder();
Player initial_player();
Account initial_account();

// The seven layout presets the system offers, in their fixed order.
std::vector<LayoutKind> default_builtin_layout_presets();

// The gradient from (117, 58, 136) to (204, 43, 90).
BackgroundKind default_background_kind();

// "youtube", 1920 by 1080: the canvas of a new project, and of a stored one that has none.
RenderTarget default_render_target();

Project new_default_project();

// Space on the main volume in gigabytes of 2^30 bytes, with the amount the user should free:
// up to 30 free gigabytes, and nothing when at least 30 are free.
DiskStats make_disk_stats(double total_gigabytes, double free_gigabytes);

}  // namespace velmora::store
