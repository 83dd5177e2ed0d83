#pragma once

// The one way the timeline operations' results reach the store: a scene's changes become one
// `SceneTimelinePatch` of that scene.

#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/timeline_ops/model.hpp"

namespace velmora::timeline_ops {

// Appends the scene's patch (nothing when it changes nothing). Times become seconds; an update
// shorter than 1 ms removes its segment and such a create is dropped; created segments get the
// current time and, per call, one new group (and collapse group) id per old one. Fails only
// when the clock reads before the epoch, and then appends nothing.
Status timeline_op_changes_to_patch(std::string_view project_id, const store::Scene& scene,
                                    const std::vector<TimelineOpChange>& changes,
                                    std::vector<store::GenericPatch>& patches,
                                    store::Stamps& stamps);

}  // namespace velmora::timeline_ops
