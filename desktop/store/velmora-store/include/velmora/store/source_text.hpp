#pragma once
// Texts derived from capture sources: the affinities by which a project source finds a detected
// source again, and the display label of a layout source.

#include <string>
#include <vector>

#include "velmora/store/model/sources.hpp"
#include "velmora/store/model/values.hpp"

namespace velmora::store {

// Id and name of a camera or microphone; the name of a screen or window (whose ids change
// between sessions).
std::vector<std::string> source_affinities(const Source& source);

// The content kind and layer index of a layout source, as in "Screen:2" ("Video:" when the
// kind is not known).
std::string format_layer_source_label(const LayoutSource& source);

}  // namespace velmora::store
