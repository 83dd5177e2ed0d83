#include "velmora/store/source_text.hpp"

#include <charconv>

namespace velmora::store {

std::vector<std::string> source_affinities(const Source& source) {
    if (source.kind.is_screen()) return {source.name};
    return {source.id, source.name};
}

std::string format_layer_source_label(const LayoutSource& source) {
    std::string_view word = "Video:";
    if (source.content_kind == VideoContentKind::Camera) word = "Camera:";
    if (source.content_kind == VideoContentKind::Screen) word = "Screen:";
    // Built by hand: the render timeline asks for a label per layout layer on every rebuild.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, source.layer_index).ptr;
    std::string label;
    label.reserve(word.size() + static_cast<std::size_t>(end - digits));
    label.append(word).append(digits, end);
    return label;
}

}  // namespace velmora::store
