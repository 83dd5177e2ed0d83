#include "velmora/store/layout_key.hpp"

#include <charconv>
#include <cmath>

#include "velmora/store/ordering.hpp"

namespace velmora::store {

namespace {

void append_source(std::string& out, const LayoutSource& source, char separator) {
    out += content_kind_name(source.content_kind);
    out += separator;
    out += std::to_string(source.layer_index);
}

// "<word>|kind|index|kind|index" of a main source and the one beside it.
void append_pair(std::string& out, std::string_view word, const LayoutSource& main,
                 const LayoutSource& other) {
    out = word;
    append_source(out, main, '|');
    out += '|';
    append_source(out, other, '|');
}

void append_flag(std::string& out, const std::optional<bool>& flag) {
    out += flag.value_or(false) ? "true" : "false";
}

}  // namespace

std::string format_layout_ratio(double value) {
    if (std::isnan(value)) return "NaN";
    const double rounded = std::round(value * 1000000.0) / 1000000.0;
    // Fixed notation of the shortest round-trip digits: never an exponent, and a whole number
    // has no fraction. The widest double needs 309 digits before the point.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::string format_layout_key(const std::optional<LayoutKind>& layout) {
    if (!layout) return "auto";
    std::string out;
    switch (layout->kind()) {
        case LayoutKind::Kind::Fullscreen:
            out = "fullscreen|";
            append_source(out, layout->as_fullscreen().source, '|');
            break;
        case LayoutKind::Kind::Corner:
            append_pair(out, "corner|", layout->as_corner().main_source,
                        layout->as_corner().corner_source);
            break;
        case LayoutKind::Kind::Side:
            append_pair(out, "side|", layout->as_side().main_source, layout->as_side().side_source);
            break;
        case LayoutKind::Kind::Custom: {
            out = "custom|";
            bool first = true;
            for (const CustomLayoutSource& s :
                 ordered_custom_layout_sources(layout->as_custom().sources)) {
                if (!first) out += ';';
                first = false;
                append_source(out, s.source, ':');
                for (double ratio :
                     {s.x_ratio, s.y_ratio, s.width_ratio, s.height_ratio, s.border_radius_ratio}) {
                    out += ':';
                    out += format_layout_ratio(ratio);
                }
                out += ':';
                append_flag(out, s.hide_on_cursor_overlap);
                out += ':';
                append_flag(out, s.lock_aspect_ratio);
            }
            break;
        }
    }
    return out;
}

}  // namespace velmora::store
