#include <string>
#include <unordered_set>

#include "velmora/store/patch.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::store {

namespace {

// (scene id, segment id) pairs of a selection, for constant-time membership.
class SelectedSet {
public:
    explicit SelectedSet(const std::vector<TimelineSelection>& selection) {
        for (const auto& entry : selection) add(entry.scene_id, entry.segment_id);
    }
    bool contains(std::string_view scene_id, std::string_view segment_id) const {
        return keys_.contains(key(scene_id, segment_id));
    }
    // Adds the pair; false when it was there already.
    bool add(std::string_view scene_id, std::string_view segment_id) {
        return keys_.insert(key(scene_id, segment_id)).second;
    }

private:
    // Ids are texts without NUL in practice; the length prefix keeps any pair apart anyway.
    static std::string key(std::string_view scene_id, std::string_view segment_id) {
        std::string k = std::to_string(scene_id.size());
        k += ':';
        k.append(scene_id);
        k.append(segment_id);
        return k;
    }
    std::unordered_set<std::string> keys_;
};

struct Member {
    const Scene* scene;
    const SceneTimelineSegment* segment;
};

// Groups in the order first met, each with its members in the order met.
class Groups {
public:
    void add(const std::string& group, Member member) {
        if (auto* members = members_.get(group)) {
            members->push_back(member);
        } else {
            members_.insert(group, {member});
        }
    }
    const std::vector<Member>& members(std::string_view group) const {
        return *members_.get(group);
    }
    void mark_selected(const std::string& group) {
        if (!selected_.contains(group)) selected_.insert(group, true);
    }
    const ::velmora::model::IdMap<bool>& selected() const { return selected_; }

private:
    ::velmora::model::IdMap<std::vector<Member>> members_;
    ::velmora::model::IdMap<bool> selected_;
};

void collect_groups(const Scene& scene, const SelectedSet& selected, Groups& groups) {
    for (const auto& [id, segment] : scene.timeline.segments) {
        if (!segment.group) continue;
        groups.add(*segment.group, {&scene, &segment});
        if (selected.contains(scene.id, segment.id)) groups.mark_selected(*segment.group);
    }
}

}  // namespace

std::vector<TimelineSelection> expand_selection_to_groups(
    const Project& project, const std::vector<TimelineSelection>& selection) {
    const SelectedSet selected(selection);
    Groups groups;
    for (const auto& [scene_id, scene] : project.scenes) collect_groups(scene, selected, groups);
    std::vector<TimelineSelection> out = selection;
    SelectedSet present = selected;
    for (const auto& [group, unused] : groups.selected()) {
        for (const Member& m : groups.members(group)) {
            if (present.add(m.scene->id, m.segment->id)) {
                out.push_back({m.scene->id, m.segment->id});
            }
        }
    }
    return out;
}

std::vector<TimelineSelection> expand_selection_to_overlaps(
    const ResolvedProjectTimeline& timeline, const std::vector<TimelineSelection>& selection) {
    std::unordered_set<std::string_view> ids;
    for (const auto& entry : selection) ids.insert(entry.segment_id);
    std::vector<TimelineItemRef> chosen;
    bool video_selected = false;
    bool screen_selected = false;
    for (const TimelineTrackRef& track : list_resolved_tracks(timeline)) {
        for (const TimelineItemRef& item : list_track_items(track)) {
            const SceneTimelineSegment* segment = item.segment();
            if (segment == nullptr || !ids.contains(segment->id)) continue;
            chosen.push_back(item);
            if (segment->kind.is_video_clip()) {
                video_selected = true;
                const auto& kind = segment->kind.as_video_clip().content_kind;
                if (kind == VideoContentKind::Screen) screen_selected = true;
            }
        }
    }
    std::vector<TimelineSelection> out = selection;
    auto pull_in = [&](TimelineTrackRef::Kind kind) {
        for (const TimelineItemRef& item : list_track_items({kind, &timeline, nullptr})) {
            const SceneTimelineSegment* segment = item.segment();
            if (segment == nullptr || ids.contains(segment->id)) continue;
            const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) {
                return c.start() < item.end() && item.start() < c.end();
            });
            if (overlaps) out.push_back({item.scene()->id, segment->id});
        }
    };
    if (video_selected) pull_in(TimelineTrackRef::Kind::Layouts);
    if (screen_selected) pull_in(TimelineTrackRef::Kind::ScreenZooms);
    return out;
}

bool has_partially_selected_group(const Scene& scene,
                                  const std::vector<TimelineSelection>& selection) {
    const SelectedSet selected(selection);
    Groups groups;
    collect_groups(scene, selected, groups);
    for (const auto& [group, unused] : groups.selected()) {
        for (const Member& m : groups.members(group)) {
            if (!selected.contains(scene.id, m.segment->id)) return true;
        }
    }
    return false;
}

namespace {

// Inserts a changed copy of every selected segment of one kind, scene by scene.
template <typename Change>
void update_selected(const Project& project, std::string_view project_id,
                     const std::vector<TimelineSelection>& selection,
                     std::vector<GenericPatch>& patches,
                     bool (SceneTimelineSegmentKind::*is_kind)() const noexcept, Change change) {
    const SelectedSet selected(selection);
    for (const auto& [scene_id, scene] : project.scenes) {
        auto patch = open_scene_timeline_patch(
            scene.timeline, scene_timeline_scope(scene_scope(project_id, scene.id)));
        for (const auto& [id, segment] : scene.timeline.segments) {
            if (!(segment.kind.*is_kind)() || !selected.contains(scene.id, segment.id)) continue;
            SceneTimelineSegment copy = segment;
            change(copy.kind);
            patch.patch_insert_scene_timeline_segment(id, std::move(copy));
        }
        patch.commit_scene_timeline_patch(patches);
    }
}

// A reset clears; otherwise a given value replaces, and without one `keep` decides whether the
// old value stays.
template <typename T>
void apply_field(std::optional<T>& field, bool reset, const std::optional<T>& value, bool keep) {
    if (reset) {
        field.reset();
    } else if (value) {
        field = value;
    } else if (!keep) {
        field.reset();
    }
}

}  // namespace

void update_layouts_for_selection(const Project& project, std::string_view project_id,
                                  const std::vector<TimelineSelection>& selection,
                                  const LayoutUpdate& update, std::vector<GenericPatch>& patches) {
    update_selected(project, project_id, selection, patches, &SceneTimelineSegmentKind::is_layout,
                    [&](SceneTimelineSegmentKind& kind) {
                        apply_field(kind.as_layout().layout_kind,
                                    update.reset_layout_kind.value_or(false), update.layout_kind,
                                    true);
                    });
}

void update_screen_zooms_for_selection(const Project& project, std::string_view project_id,
                                       const std::vector<TimelineSelection>& selection,
                                       const ScreenZoomUpdate& update,
                                       std::vector<GenericPatch>& patches) {
    update_selected(project, project_id, selection, patches,
                    &SceneTimelineSegmentKind::is_screen_zoom, [&](SceneTimelineSegmentKind& kind) {
                        auto& zoom = kind.as_screen_zoom().screen_zoom;
                        // A zoom without settings takes exactly what the update gives.
                        const bool keep = zoom.has_value();
                        if (!zoom) zoom.emplace();
                        apply_field(zoom->zoom_factor, update.reset_zoom_factor.value_or(false),
                                    update.zoom_factor, keep);
                        apply_field(zoom->focus_point, update.reset_focus_point.value_or(false),
                                    update.focus_point, keep);
                    });
}

}  // namespace velmora::store
