// What the user works on in the timeline editor: the selection, the range and the tool, and a
// batch of source-slot bindings. None of these cases fails; selection entries are stored as
// given even when they name nothing.

#include <algorithm>

#include "lazy_patch.hpp"
#include "project_cases.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

bool same(const TimelineSelection& a, const TimelineSelection& b) {
    return a.scene_id == b.scene_id && a.segment_id == b.segment_id;
}
bool holds(const std::vector<TimelineSelection>& list, const TimelineSelection& e) {
    return std::any_of(list.begin(), list.end(),
                       [&](const TimelineSelection& x) { return same(x, e); });
}

std::vector<TimelineSelection> added(const Project& project,
                                     const std::vector<TimelineSelection>& selection) {
    std::vector<TimelineSelection> out = project.timeline_selection;
    for (TimelineSelection& e : expand_selection_to_groups(project, selection))
        if (!holds(out, e)) out.push_back(std::move(e));
    return out;
}

// Entries are tested against the selection as it was before the command, so an entry named
// twice is removed (or added) by both.
std::vector<TimelineSelection> toggled(const Project& project,
                                       const std::vector<TimelineSelection>& selection) {
    const std::vector<TimelineSelection>& before = project.timeline_selection;
    std::vector<TimelineSelection> out = before;
    for (TimelineSelection& e : expand_selection_to_groups(project, selection)) {
        if (holds(before, e))
            std::erase_if(out, [&](const TimelineSelection& x) { return same(x, e); });
        else
            out.push_back(std::move(e));
    }
    return out;
}

std::vector<TimelineSelection> everything(const Project& project) {
    std::vector<TimelineSelection> out;
    for (const auto& [scene_id, scene] : project.scenes)
        for (const auto& [segment_id, segment] : scene.timeline.segments)
            out.push_back(TimelineSelection{scene_id, segment_id});
    return out;
}

void bind_sources(const Project& project, std::string_view project_id,
                  const std::vector<SourceBindingUpdate>& bindings, const Reduction& r) {
    for (const SourceBindingUpdate& binding : bindings) {
        const ProjectSource* source = project.sources.get(binding.project_source);
        if (!source) {
            log::warn(kTarget, "Received source batch update, but project source was not found {}",
                      binding.project_source);
            continue;
        }
        ProjectSourcePatchBuilder b = open_project_source_patch(
            *source, ProjectSourceScope{std::string(project_id), binding.project_source});
        b.patch_set_binded_source(binding.source);
        b.commit_project_source_patch(r.patches);
    }
}

}  // namespace

CaseResult reduce_project_selection_command(const Project& project, std::string_view project_id,
                                            const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    if (kind.is_project_source_binding_batch_update()) {
        bind_sources(project, project_id, kind.as_project_source_binding_batch_update().bindings,
                     r);
        return CaseEnd::HandOn;
    }
    ProjectPatchBuilder b = open_project_patch(project, ProjectScope{std::string(project_id)});
    switch (kind.kind()) {
        case Kind::ProjectTimelineSelectionUpdate: {
            const auto& update = kind.as_project_timeline_selection_update();
            b.patch_set_timeline_selection(
                update.prevent_group_selection.value_or(false)
                    ? update.selection
                    : expand_selection_to_groups(project, update.selection));
            break;
        }
        case Kind::ProjectTimelineSelectionAdd:
            b.patch_set_timeline_selection(
                added(project, kind.as_project_timeline_selection_add().selection));
            break;
        case Kind::ProjectTimelineSelectionXor:
            b.patch_set_timeline_selection(
                toggled(project, kind.as_project_timeline_selection_xor().selection));
            break;
        case Kind::ProjectTimelineSelectionSelectAll:
            b.patch_set_timeline_selection(everything(project));
            break;
        case Kind::ProjectTimelineRangeUpdate:
            b.patch_set_timeline_range(kind.as_project_timeline_range_update().range);
            break;
        case Kind::ProjectTimelineToolUpdate:
            b.patch_set_timeline_tool(kind.as_project_timeline_tool_update().tool);
            break;
        default:
            break;
    }
    b.commit_project_patch(r.patches);
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
