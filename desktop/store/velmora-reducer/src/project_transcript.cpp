// Retyping the transcript of a stretch of the timeline: the new text is shared out among the
// selected clip segments by how much of each lies in the range, and each share replaces the
// tokens of that segment's media inside the matching stretch of media time.

#include <algorithm>
#include <map>

#include "project_cases.hpp"
#include "timeline_ranges.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/transcription.hpp"

namespace velmora::reducer {

using namespace velmora::store;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

struct EditItem {
    const Media* media = nullptr;
    Ticks abs_start = 0;
    Ticks abs_end = 0;
    Ticks media_from = 0;
    Ticks media_to = 0;
};

const TimelineSelection* entry_for(const std::vector<TimelineSelection>& selection,
                                   std::string_view scene_id, std::string_view segment_id) {
    for (const TimelineSelection& e : selection)
        if (e.segment_id == segment_id && e.scene_id == scene_id) return &e;
    return nullptr;
}

std::vector<EditItem> edit_items(const Project& project,
                                 const std::vector<const ResolvedScene*>& scenes,
                                 const std::vector<TimelineSelection>& selection, TickRange range) {
    std::vector<EditItem> items;
    for (const ResolvedScene* placed : scenes) {
        const Scene& scene = *placed->scene;
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            if (!entry_for(selection, scene.id, segment_id)) continue;
            const SceneTimelineSegmentKind& kind = segment.kind;
            if (!kind.is_video_clip() && !kind.is_audio_clip()) continue;
            const std::string& clip_scene = kind.is_video_clip() ? kind.as_video_clip().scene_id
                                                                 : kind.as_audio_clip().scene_id;
            const std::string& take_id =
                kind.is_video_clip() ? kind.as_video_clip().take_id : kind.as_audio_clip().take_id;
            const std::string& clip_id =
                kind.is_video_clip() ? kind.as_video_clip().clip_id : kind.as_audio_clip().clip_id;
            const double clip_start = kind.is_video_clip() ? kind.as_video_clip().clip_start
                                                           : kind.as_audio_clip().clip_start;
            const Clip* clip = find_clip(project, clip_scene, take_id, clip_id);
            if (!clip) {
                log::warn(kTarget, "Clip not found for in transcript change text operation: {}",
                          segment_id);
                continue;
            }
            const Media* media = project.medias.get(clip->media);
            if (!media) {
                log::warn(kTarget, "Media not found for in transcript change text operation: {}",
                          clip->media);
                continue;
            }
            if (!media->transcription_status || !media->transcription_status->is_success())
                continue;
            const Ticks s0 = round_to_ten_thousandths(segment.start);
            const Ticks s1 = round_to_ten_thousandths(segment.start + segment.duration);
            const Ticks offset = round_to_ten_thousandths(clip->start_offset + clip_start);
            EditItem item;
            item.media = media;
            item.abs_start = std::max(add_ticks(s0, placed->start), range.start);
            item.abs_end = std::min(range.end, add_ticks(s1, placed->start));
            // A segment of a touched scene that lies outside the range holds no part of it.
            if (item.abs_end <= item.abs_start) continue;
            const Ticks base = sub_ticks(offset, add_ticks(placed->start, s0));
            item.media_from = add_ticks(item.abs_start, base);
            item.media_to = add_ticks(item.abs_end, base);
            items.push_back(item);
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const EditItem& a, const EditItem& b) {
        return a.abs_start < b.abs_start;
    });
    return items;
}

}  // namespace

CaseResult reduce_project_transcript_command(const Project& project, std::string_view project_id,
                                             const Reduction& r) {
    const auto& change = r.command.kind.as_project_timeline_transcription_change_text();
    const std::optional<TimelineRange>& given =
        change.range ? change.range : project.timeline_range;
    if (!given) return CaseEnd::Done;
    const std::vector<TimelineSelection>& selection =
        change.selection ? *change.selection : project.timeline_selection;

    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const TimelineRange range = TRY(ordered_range(timeline, *given));
    const std::vector<const ResolvedScene*> scenes =
        TRY(scenes_in_range_or_selection(timeline, range, selection));
    const TickRange ticks = TRY(absolute_range_ticks(timeline, range));
    const std::vector<EditItem> items = edit_items(project, scenes, selection, ticks);

    std::vector<double> weights;
    weights.reserve(items.size());
    for (const EditItem& item : items)
        weights.push_back(ticks_to_seconds(sub_ticks(item.abs_end, item.abs_start)));
    std::vector<std::string> pieces = TRY(weighted_split(change.new_text, weights));

    // Edits of one media are chained: each works on the result of the one before.
    std::map<std::string_view, Transcription> edited;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const EditItem& item = items[i];
        auto found = edited.find(item.media->id);
        const Transcription& base =
            found != edited.end() ? found->second
                                  : item.media->transcription_status->as_success().transcription;
        Transcription next{
            TRY(change_text(std::move(pieces[i]), base, item.media_from, item.media_to))};
        edited.insert_or_assign(item.media->id, std::move(next));
    }
    for (auto& [media_id, transcription] : edited) {
        const Media& media = *project.medias.get(media_id);
        MediaPatchBuilder b =
            open_media_patch(media, MediaScope{std::string(media_id), std::string(project_id)});
        b.patch_set_transcription_status(
            TranscriptionStatus(TranscriptionStatus::Success{std::move(transcription)}));
        b.commit_media_patch(r.patches);
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
