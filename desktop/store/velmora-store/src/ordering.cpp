#include "velmora/store/ordering.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace velmora::store {

std::strong_ordering compare_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);  // memcmp is unsigned
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

std::int64_t f64_total_key(double value) noexcept {
    auto bits = std::bit_cast<std::int64_t>(value);
    if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

std::strong_ordering compare_f64_total(double a, double b) noexcept {
    return f64_total_key(a) <=> f64_total_key(b);
}

std::string_view content_kind_name(const std::optional<VideoContentKind>& kind) noexcept {
    if (!kind) return "null";
    return *kind == VideoContentKind::Camera ? "Camera" : "Screen";
}

std::strong_ordering compare_sequence(const LSeq& a_seq, std::string_view a_id, const LSeq& b_seq,
                                      std::string_view b_id) noexcept {
    const auto by_seq = a_seq <=> b_seq;
    return by_seq != 0 ? by_seq : compare_text(a_id, b_id);
}

namespace {

// Sorted by (sequence key, id) as compare_sequence orders them. The two texts of every node are
// gathered once beside it, so that the sort compares them without going back to the nodes.
template <typename Node>
std::vector<const Node*> sequence_ordered(const ::velmora::model::IdMap<Node>& map) {
    struct Keyed {
        std::string_view seq;
        std::string_view id;
        const Node* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(map.size());
    for (const auto& entry : map)
        keyed.push_back({entry.second.seq.value, entry.second.id, &entry.second});
    const auto before = [](const Keyed& a, const Keyed& b) {
        const auto by_seq = compare_text(a.seq, b.seq);
        return (by_seq != 0 ? by_seq : compare_text(a.id, b.id)) < 0;
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), before))
        std::stable_sort(keyed.begin(), keyed.end(), before);
    std::vector<const Node*> out;
    out.reserve(keyed.size());
    for (const Keyed& k : keyed) out.push_back(k.node);
    return out;
}

}  // namespace

std::vector<const Scene*> sorted_scenes(const Project& project) {
    return sequence_ordered(project.scenes);
}

std::vector<const Scene*> sorted_scenes(const ::velmora::model::IdMap<Scene>& scenes) {
    return sequence_ordered(scenes);
}

std::vector<const ProjectSource*> sorted_project_sources(const Project& project) {
    return sequence_ordered(project.sources);
}

std::strong_ordering compare_custom_layout_sources(const CustomLayoutSource& a,
                                                   const CustomLayoutSource& b) noexcept {
    const auto by_kind = compare_text(content_kind_name(a.source.content_kind),
                                      content_kind_name(b.source.content_kind));
    return by_kind != 0 ? by_kind : a.source.layer_index <=> b.source.layer_index;
}

std::vector<CustomLayoutSource> ordered_custom_layout_sources(
    const std::vector<CustomLayoutSource>& sources) {
    std::vector<CustomLayoutSource> out = sources;
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return compare_custom_layout_sources(a, b) < 0;
    });
    return out;
}

std::strong_ordering compare_clip_placement(const SceneTimelineSegment& a,
                                            const SceneTimelineSegment& b) noexcept {
    const auto by_order = a.order <=> b.order;
    return by_order != 0 ? by_order : compare_f64_total(a.start, b.start);
}

std::vector<const SceneTimelineSegment*> placement_ordered_clip_segments(
    const SceneTimeline& timeline, ClipTrackKind kind) {
    std::vector<const SceneTimelineSegment*> out;
    for (const auto& entry : timeline.segments) {
        const auto& segment = entry.second;
        const bool wanted = kind == ClipTrackKind::Video ? segment.kind.is_video_clip()
                                                         : segment.kind.is_audio_clip();
        if (wanted) out.push_back(&segment);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        return compare_clip_placement(*a, *b) < 0;
    });
    return out;
}

std::vector<std::int64_t> distinct_time_points(std::vector<std::int64_t> ticks) {
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

}  // namespace velmora::store
