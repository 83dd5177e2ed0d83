#include "velmora/export_timeline_adapter/adapter.hpp"

#include "velmora/log/log.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/ticks.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::export_timeline_adapter {

namespace {

constexpr std::string_view kTarget = "velmora_export_timeline_adapter";

// Quoted with backslashes and quotes escaped, as debug text shows texts.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

double seconds(store::Ticks ticks) {
    return static_cast<double>(ticks) / static_cast<double>(store::ticks_per_second);
}

enum class Lane { Video, Audio };

std::optional<ExportClip> convert_placement(const store::Project& project,
                                            const ConversionOptions& options,
                                            const store::AbsoluteSegment& placed, Lane lane) {
    const store::SceneTimelineSegment& segment = *placed.segment;
    std::string_view scene_id, take_id, clip_id;
    double clip_start = 0.0;
    if (lane == Lane::Video && segment.kind.is_video_clip()) {
        const auto& k = segment.kind.as_video_clip();
        scene_id = k.scene_id, take_id = k.take_id, clip_id = k.clip_id, clip_start = k.clip_start;
    } else if (lane == Lane::Audio && segment.kind.is_audio_clip()) {
        const auto& k = segment.kind.as_audio_clip();
        scene_id = k.scene_id, take_id = k.take_id, clip_id = k.clip_id, clip_start = k.clip_start;
    } else {
        return std::nullopt;  // the resolver puts only clips of the lane's kind on a lane
    }
    const store::Clip* clip = store::find_clip(project, scene_id, take_id, clip_id);
    if (clip == nullptr) {
        log::warn(kTarget, "Clip not found: {}", clip_id);
        return std::nullopt;
    }
    const store::Media* media = store::find_media(project, clip->media);
    if (media == nullptr) {
        log::warn(kTarget, "Media not found: {}", clip->media);
        return std::nullopt;
    }
    std::filesystem::path path;
    if (auto remapped = options.remapped_medias.find(media->id);
        remapped != options.remapped_medias.end()) {
        path = remapped->second;
    } else if (media->location) {
        path = *media->location;
    } else {
        log::warn(kTarget, "Media is not ready, skipping segment: {}", media->id);
        return std::nullopt;
    }
    if (!media->duration) {
        if (lane == Lane::Video) {
            log::warn(kTarget, "Video media does not have a duration, skipping segment: {}",
                      media->id);
        } else {
            log::warn(kTarget, "Audio media does not have a duration, skipping segment: {}",
                      media->id);
        }
        return std::nullopt;
    }
    ExportClip out;
    out.media_path = std::move(path);
    out.media_duration = *media->duration;
    out.group = segment.group;
    out.media_start = clip->start_offset + clip_start;
    out.start = seconds(placed.absolute_start_time);
    out.end = seconds(placed.absolute_end_time);
    return out;
}

template <typename Groups, typename Track>
void convert_groups(const store::Project& project, const ConversionOptions& options,
                    const Groups& groups, Lane lane, std::vector<Track>& out) {
    // The resolver keeps the groups in the order none, then the content kinds in declaration
    // order, which is the order of the export.
    for (const auto& group : groups) {
        for (const auto& track : group.tracks) {
            Track converted;
            for (const auto& placed : track) {
                if (auto clip = convert_placement(project, options, placed, lane)) {
                    converted.clips.push_back(std::move(*clip));
                }
            }
            out.push_back(std::move(converted));
        }
    }
}

}  // namespace

std::string debug_text(const ConversionOptions& options) {
    std::string out = "ConversionOptions { remapped_medias: {";
    bool first = true;
    for (const auto& [id, path] : options.remapped_medias) {
        out += first ? "" : ", ";
        first = false;
        out += quoted_text(id) + ": " + quoted_text(path.string());
    }
    out += "} }";
    return out;
}

Result<ExportTimeline> convert_project_timeline(const store::Project& project,
                                                ConversionOptions options) {
    auto resolved = store::resolve_project_timeline(project);
    if (!resolved.ok()) return Err(std::move(resolved).error());
    ExportTimeline timeline;
    convert_groups(project, options, resolved->video_tracks, Lane::Video, timeline.video_tracks);
    convert_groups(project, options, resolved->audio_tracks, Lane::Audio, timeline.audio_tracks);
    timeline.name = project.name;
    timeline.frame_rate = 60;
    timeline.width = project.render_target.width;
    timeline.height = project.render_target.height;
    return timeline;
}

}  // namespace velmora::export_timeline_adapter
