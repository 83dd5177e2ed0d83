#pragma once

// Look-ups over model values that several subsystems share.

#include <vector>

#include "velmora/store/model/sources.hpp"

namespace velmora::store {

// Whether `specs` holds a spec equal to `spec`: the same source and equal configurations (a
// NaN frame rate equals nothing, so such a spec is never found).
bool source_specs_contain(const SourceSpec& spec, const std::vector<SourceSpec>& specs);

}  // namespace velmora::store
