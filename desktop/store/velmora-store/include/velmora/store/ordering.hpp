#pragma once

// The fixed orderings of model data. Maps of the tree promise no order, so every consumer that
// needs one sorts references (or a private copy of small records) by one of these; all sorts are
// stable and every comparison is a total order, so NaN and -0.0 land in fixed places.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/store/model/project.hpp"

namespace velmora::store {

// Byte-wise order of UTF-8 texts (unsigned bytes, a prefix before the longer text).
std::strong_ordering compare_text(std::string_view a, std::string_view b) noexcept;

// The total order of 64-bit floats: the bits as a signed integer, with all bits but the sign
// flipped for negative values. -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
std::int64_t f64_total_key(double value) noexcept;
std::strong_ordering compare_f64_total(double a, double b) noexcept;

// "Camera", "Screen", or "null" when absent; compared as texts.
std::string_view content_kind_name(const std::optional<VideoContentKind>& kind) noexcept;

// `seq` order key (byte order of the key texts), then `id` text.
std::strong_ordering compare_sequence(const LSeq& a_seq, std::string_view a_id, const LSeq& b_seq,
                                      std::string_view b_id) noexcept;

std::vector<const Scene*> sorted_scenes(const Project& project);
std::vector<const ProjectSource*> sorted_project_sources(const Project& project);
std::vector<const Scene*> sorted_scenes(const model::IdMap<Scene>& scenes);

// Content kind name of the source, then its layer index; ratios and flags take no part.
std::strong_ordering compare_custom_layout_sources(const CustomLayoutSource& a,
                                                   const CustomLayoutSource& b) noexcept;
// A sorted copy; the layout's own list is left as it is.
std::vector<CustomLayoutSource> ordered_custom_layout_sources(
    const std::vector<CustomLayoutSource>& sources);

// `order`, then `start` by the float total order.
std::strong_ordering compare_clip_placement(const SceneTimelineSegment& a,
                                            const SceneTimelineSegment& b) noexcept;

enum class ClipTrackKind : std::uint8_t { Video, Audio };
// The segments of one kind (video clips or audio clips) in placement order.
std::vector<const SceneTimelineSegment*> placement_ordered_clip_segments(
    const SceneTimeline& timeline, ClipTrackKind kind);

// Sorted ascending with every run of equal values reduced to one.
std::vector<std::int64_t> distinct_time_points(std::vector<std::int64_t> ticks);

}  // namespace velmora::store
