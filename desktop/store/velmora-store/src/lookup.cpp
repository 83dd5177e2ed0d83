#include "velmora/store/lookup.hpp"

#include <algorithm>

namespace velmora::store {

bool source_specs_contain(const SourceSpec& spec, const std::vector<SourceSpec>& specs) {
    return std::any_of(specs.begin(), specs.end(),
                       [&](const SourceSpec& other) { return other == spec; });
}

}  // namespace velmora::store
