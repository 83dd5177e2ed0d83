#include "shared/timeline/render/mod.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "paths/paths.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/source_text.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::shared::timeline::render {

namespace r = velmora::render;

namespace {

constexpr std::string_view kTarget = "velmora::shared::timeline::render";

template <typename T>
model::Shared<T> share(T value) {
    return model::Shared<T>(std::move(value));
}

// Segments made in blocks of up to kBlockSegments: each shared segment points into its block and
// keeps it alive. Playback rebuilds the whole timeline after every patch, and one allocation
// per block instead of one per segment is most of what the conversion adds to the resolution.
// Blocks stay small, so that a rebuild reuses freed heap instead of mapping fresh pages.
template <typename T>
class SharedBlocks {
public:
    static constexpr std::size_t kBlockSegments = 64;

    explicit SharedBlocks(std::size_t expected) { shared_.reserve(expected); }

    void push(T value) {
        if (block_.size() == kBlockSegments) flush();
        if (block_.empty()) block_.reserve(kBlockSegments);
        block_.push_back(std::move(value));
    }

    std::vector<model::Shared<T>> finish() {
        flush();
        return std::move(shared_);
    }

private:
    void flush() {
        if (block_.empty()) return;
        auto block = std::make_shared<const std::vector<T>>(std::move(block_));
        block_ = {};
        for (const T& value : *block) shared_.emplace_back(std::shared_ptr<const T>(block, &value));
    }

    std::vector<T> block_;
    std::vector<model::Shared<T>> shared_;
};

double seconds(store::Ticks ticks) {
    return store::ticks_to_seconds(ticks);
}

std::string seconds_text(store::Ticks ticks) {
    return decode::plain_seconds(seconds(ticks)) + "s";
}

// A store colour channel is an i32; out of range it is clamped, never wrapped (256 would
// otherwise draw black and -1 white).
std::uint8_t channel(std::int32_t value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

r::RenderColor color(const store::RgbColor& c) {
    return r::RenderColor{channel(c.r), channel(c.g), channel(c.b)};
}

struct ClipSource {
    const store::Clip* clip = nullptr;
    const store::Media* media = nullptr;
};

// The clip and media a segment plays; the first missing one is logged and gives nothing.
// Neighbouring segments of a lane mostly share their scene and take, so the last ones found
// are kept and checked first.
class ClipFinder {
public:
    explicit ClipFinder(const store::Project& project) : project_(project) {}

    template <typename ClipKind>
    std::optional<ClipSource> find(const ClipKind& kind, const store::Scene* placed_in) {
        if (scene_ == nullptr || scene_->id != kind.scene_id) {
            take_ = nullptr;
            // A clip segment names the scene it lies in; the resolver has that one at hand.
            scene_ = placed_in != nullptr && placed_in->id == kind.scene_id
                         ? placed_in
                         : project_.scenes.get(kind.scene_id);
            if (scene_ == nullptr) {
                log::error(kTarget, "Scene '{}' not found. Skipping segment.", kind.scene_id);
                return std::nullopt;
            }
        }
        if (take_ == nullptr || take_->id != kind.take_id) {
            take_ = scene_->takes.get(kind.take_id);
            if (take_ == nullptr) {
                log::error(kTarget, "Take '{}' not found in scene '{}'. Skipping segment.",
                           kind.take_id, kind.scene_id);
                return std::nullopt;
            }
        }
        const store::Clip* clip = take_->clips.get(kind.clip_id);
        if (clip == nullptr) {
            log::error(kTarget, "Clip '{}' not found in take '{}'. Skipping segment.", kind.clip_id,
                       kind.take_id);
            return std::nullopt;
        }
        const store::Media* media = project_.medias.get(clip->media);
        if (media == nullptr) {
            log::error(kTarget, "Media '{}' not found", clip->media);
            return std::nullopt;
        }
        return ClipSource{clip, media};
    }

private:
    const store::Project& project_;
    const store::Scene* scene_ = nullptr;
    const store::Take* take_ = nullptr;
};

// Walks one lane: reports a segment that starts before the last kept one ends (and keeps it),
// skips segments of another kind, and hands the rest to `make`.
template <typename Segment, typename Make>
std::vector<model::Shared<Segment>> walk_lane(const store::TimelineTrack& lane, Make&& make) {
    SharedBlocks<Segment> segments(lane.size());
    const store::AbsoluteSegment* previous = nullptr;
    for (const auto& placed : lane) {
        const store::SceneTimelineSegment& segment = *placed.segment;
        // The times are written out only when the report is kept: a lane can hold many such
        // segments and the timeline is rebuilt after every patch.
        if (previous != nullptr && placed.absolute_start_time < previous->absolute_end_time &&
            log::level_enabled(log::Level::Error)) {
            log::error(kTarget,
                       "Segment {} has a start time {} that is less than the previous segment's "
                       "end time {}",
                       segment.id, seconds_text(placed.absolute_start_time),
                       seconds_text(previous->absolute_end_time));
        }
        std::optional<Segment> made = make(placed);
        if (!made) continue;
        segments.push(std::move(*made));
        previous = &placed;
    }
    return segments.finish();
}

void unexpected_kind(const store::SceneTimelineSegment& segment) {
    log::error(kTarget, "Unexpected segment kind during video layer generation {}",
               store::debug_text(segment.kind));
}

std::string lane_id(std::string_view word, std::size_t index) {
    std::string id(word);
    id += std::to_string(index);
    return id;
}

std::optional<r::VideoSegment> video_segment(ClipFinder& finder,
                                             const store::AbsoluteSegment& placed) {
    const auto& kind = placed.segment->kind;
    if (!kind.is_video_clip()) {
        unexpected_kind(*placed.segment);
        return std::nullopt;
    }
    const auto& clip_kind = kind.as_video_clip();
    const auto source = finder.find(clip_kind, placed.scene);
    if (!source) return std::nullopt;
    const store::Media& media = *source->media;
    const bool image = !media.tracks.empty() && media.tracks.front() == store::MediaTrack::Image;
    r::VideoSegmentKind segment_kind =
        image ? r::VideoSegmentKind(r::VideoSegmentKind::Image{media.location})
              : r::VideoSegmentKind(
                    r::VideoSegmentKind::Video{media.location, media.cursor_tracking_location,
                                               media.hidden_cursor.value_or(false)});
    return r::VideoSegment{std::move(segment_kind),
                           source->clip->start_offset + clip_kind.clip_start,
                           seconds(placed.absolute_start_time), seconds(placed.absolute_end_time),
                           clip_kind.mirrored.value_or(false)};
}

r::RenderNoiseCancellingMode noise_cancelling_mode(
    const std::optional<store::NoiseCancellingMode>& mode) {
    if (!mode) return r::RenderNoiseCancellingMode::Auto;
    switch (*mode) {
        case store::NoiseCancellingMode::Auto:
            return r::RenderNoiseCancellingMode::Auto;
        case store::NoiseCancellingMode::Speed:
            return r::RenderNoiseCancellingMode::Speed;
        case store::NoiseCancellingMode::Quality:
            return r::RenderNoiseCancellingMode::Quality;
    }
    return r::RenderNoiseCancellingMode::Auto;
}

std::optional<r::RenderAudioSegment> audio_segment(ClipFinder& finder,
                                                   const store::AbsoluteSegment& placed) {
    const auto& kind = placed.segment->kind;
    if (!kind.is_audio_clip()) {
        unexpected_kind(*placed.segment);
        return std::nullopt;
    }
    const auto& clip_kind = kind.as_audio_clip();
    const auto source = finder.find(clip_kind, placed.scene);
    if (!source) return std::nullopt;
    return r::RenderAudioSegment{
        source->media->location, source->clip->start_offset + clip_kind.clip_start,
        seconds(placed.absolute_start_time), seconds(placed.absolute_end_time),
        r::RenderAudioFilters{static_cast<float>(clip_kind.volume_filter.value_or(0.0)),
                              noise_cancelling_mode(clip_kind.noise_cancelling_mode),
                              static_cast<float>(clip_kind.noise_cancelling_filter.value_or(0.0))}};
}

bool selected(const store::Project& project, const store::SceneTimelineSegment* model) {
    if (model == nullptr) return false;
    return std::any_of(
        project.timeline_selection.begin(), project.timeline_selection.end(),
        [&](const store::TimelineSelection& s) { return s.segment_id == model->id; });
}

std::optional<r::RenderZoomSegment> zoom_segment(const store::AbsoluteSegment& placed) {
    const auto& kind = placed.segment->kind;
    if (!kind.is_screen_zoom() || !kind.as_screen_zoom().screen_zoom) return std::nullopt;
    const store::ScreenZoom& zoom = *kind.as_screen_zoom().screen_zoom;
    std::optional<r::RenderFocusPoint> focus;
    if (zoom.focus_point && zoom.focus_point->is_position()) {
        const auto& p = zoom.focus_point->as_position();
        focus = r::RenderFocusPoint{static_cast<float>(p.x_ratio), static_cast<float>(p.y_ratio)};
    }
    return r::RenderZoomSegment{seconds(placed.absolute_start_time),
                                seconds(placed.absolute_end_time),
                                static_cast<float>(zoom.zoom_factor.value_or(1.0)), focus};
}

}  // namespace

Result<RenderSegments> build_render_segments(const store::Project& project,
                                             bool suppress_selected_transitions) {
    auto resolved = store::resolve_project_timeline(project);
    if (!resolved.ok()) return Err(std::move(resolved).error());
    return render_segments_from_resolved(project, resolved.value(), suppress_selected_transitions);
}

RenderSegments render_segments_from_resolved(const store::Project& project,
                                             const store::ResolvedProjectTimeline& resolved,
                                             bool suppress_selected_transitions) {
    r::RenderTimeline timeline = r::new_render_timeline();
    ClipFinder finder(project);
    for (const auto& group : resolved.video_tracks) {
        std::optional<r::RenderContentKind> content;
        std::string_view word = "Video:";
        if (group.content_kind == store::VideoContentKind::Camera) {
            content = r::RenderContentKind::Camera;
            word = "Camera:";
        } else if (group.content_kind == store::VideoContentKind::Screen) {
            content = r::RenderContentKind::Screen;
            word = "Screen:";
        }
        for (std::size_t i = 0; i < group.tracks.size(); ++i) {
            auto segments = walk_lane<r::VideoSegment>(
                group.tracks[i], [&](const auto& placed) { return video_segment(finder, placed); });
            timeline.video.push_back(
                share(r::RenderVideoTrack{lane_id(word, i), std::move(segments), content}));
        }
    }
    for (const auto& group : resolved.audio_tracks) {
        const std::string_view word = group.content_kind ? "Microphone:" : "Audio:";
        for (std::size_t i = 0; i < group.tracks.size(); ++i) {
            auto segments = walk_lane<r::RenderAudioSegment>(
                group.tracks[i], [&](const auto& placed) { return audio_segment(finder, placed); });
            timeline.audio.push_back(
                share(r::RenderAudioTrack{lane_id(word, i), std::move(segments)}));
        }
    }

    SharedBlocks<r::RenderLayoutSegment> layouts(resolved.layouts.size());
    for (const auto& layout : resolved.layouts) {
        const bool transition = !(suppress_selected_transitions && selected(project, layout.model));
        layouts.push(r::RenderLayoutSegment{to_render_layout_kind(layout.kind),
                                            seconds(layout.absolute_start_time),
                                            seconds(layout.absolute_end_time), transition});
    }
    timeline.layout = share(r::RenderLayoutTrack{layouts.finish()});

    SharedBlocks<r::RenderBackgroundSegment> backgrounds(resolved.backgrounds.size());
    for (const auto& background : resolved.backgrounds) {
        const auto& kind = background.background;
        r::RenderBackgroundKind render_kind =
            kind.is_solid() ? r::RenderBackgroundKind(
                                  r::RenderBackgroundKind::Solid{color(kind.as_solid().color)})
                            : r::RenderBackgroundKind(r::RenderBackgroundKind::Gradient{
                                  color(kind.as_gradient().start), color(kind.as_gradient().end)});
        backgrounds.push(r::RenderBackgroundSegment{std::move(render_kind),
                                                    seconds(background.absolute_start_time),
                                                    seconds(background.absolute_end_time)});
    }
    timeline.background = share(r::RenderBackgroundTrack{backgrounds.finish()});

    SharedBlocks<r::RenderZoomSegment> zooms(resolved.screen_zooms.size());
    for (const auto& placed : resolved.screen_zooms) {
        if (auto zoom = zoom_segment(placed)) zooms.push(std::move(*zoom));
    }
    timeline.screen_zoom = share(r::RenderZoomTrack{zooms.finish()});

    return RenderSegments{std::move(timeline), seconds(resolved.duration)};
}

std::vector<r::RenderLayoutLayer> build_custom_render_layers(
    const std::vector<store::CustomLayoutSource>& sources) {
    std::vector<r::RenderLayoutLayer> layers;
    layers.reserve(sources.size());
    for (const auto& source : sources) {
        layers.push_back(r::RenderLayoutLayer{
            store::format_layer_source_label(source.source), static_cast<float>(source.x_ratio),
            static_cast<float>(source.y_ratio), static_cast<float>(source.width_ratio),
            static_cast<float>(source.height_ratio), static_cast<float>(source.border_radius_ratio),
            source.hide_on_cursor_overlap.value_or(false),
            source.lock_aspect_ratio.value_or(false)});
    }
    return layers;
}

std::optional<r::RenderLayoutKind> to_render_layout_kind(
    const std::optional<store::LayoutKind>& kind) {
    if (!kind) return std::nullopt;
    using store::format_layer_source_label;
    using K = r::RenderLayoutKind;
    switch (kind->kind()) {
        case store::LayoutKind::Kind::Custom:
            return K(K::Custom{build_custom_render_layers(kind->as_custom().sources)});
        case store::LayoutKind::Kind::Fullscreen:
            return K(K::Fullscreen{format_layer_source_label(kind->as_fullscreen().source)});
        case store::LayoutKind::Kind::Corner:
            return K(K::Corner{format_layer_source_label(kind->as_corner().main_source),
                               format_layer_source_label(kind->as_corner().corner_source),
                               r::LayoutCorner::BottomRight});
        case store::LayoutKind::Kind::Side:
            return K(K::Side{format_layer_source_label(kind->as_side().main_source),
                             format_layer_source_label(kind->as_side().side_source),
                             r::SidePosition::After});
    }
    return std::nullopt;
}

bool equal_video_segment_kinds(const r::VideoSegmentKind& a, const r::VideoSegmentKind& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_image()) return a.as_image().path == b.as_image().path;
    const auto& x = a.as_video();
    const auto& y = b.as_video();
    return x.path == y.path && x.cursor_path == y.cursor_path &&
           x.requires_synthetic_cursor == y.requires_synthetic_cursor;
}

Result<NoiseCancellingModelPaths> resolve_noise_cancelling_model_paths() {
    return resolve_noise_cancelling_model_paths(VELMORA_TRY(paths::executable_directory()));
}

Result<NoiseCancellingModelPaths> resolve_noise_cancelling_model_paths(
    const fs::path& executable_directory) {
    const fs::path resources = executable_directory / "resources";
    NoiseCancellingModelPaths found{resources / "deepfilternet.tar.gz",
                                    resources / "nnnoiseless.rnn"};
    struct stat st {};
    if (::stat(found.nnnoiseless.c_str(), &st) != 0)
        return Err("Resource not found: " + paths::display(found.nnnoiseless));
    return found;
}

}  // namespace velmora::shared::timeline::render
