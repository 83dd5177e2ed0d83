#include "velmora/store/source_text.hpp"

#include <fmt/format.h>

namespace velmora::store {

std::vector<std::string> source_affinities(const Source& source) {
    if (source.kind.is_screen()) return {source.name};
    return {source.id, source.name};
}

std::string format_layer_source_label(const LayoutSource& source) {
    std::string_view word = "Video:";
    if (source.content_kind == VideoContentKind::Camera) word = "Camera:";
    if (source.content_kind == VideoContentKind::Screen) word = "Screen:";
    return fmt::format("{}{}", word, source.layer_index);
}

}  // namespace velmora::store
