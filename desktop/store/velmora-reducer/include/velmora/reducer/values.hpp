#pragma once
// Values derived from model records that the reducers and other parts share.

#include <string>
#include <vector>

#include "velmora/store/model/project.hpp"
#include "velmora/store/model/sources.hpp"

namespace velmora::reducer {

// The texts by which a project source finds a detected source again: id and name of a camera
// or microphone, the name of a screen or window.
std::vector<std::string> source_affinities(const store::Source& source);

// "youtube", 1920 by 1080: the canvas of a project that has none stored.
store::RenderTarget default_render_target();

// The display form of a layout source: its content kind and layer index, as in "Screen:2"
// ("Video:" when the kind is not known).
std::string format_layer_source_label(const store::LayoutSource& source);

}  // namespace velmora::reducer
