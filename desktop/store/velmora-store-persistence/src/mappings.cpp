#include "velmora/store_persistence/mappings.hpp"

#include <cmath>

#include "velmora/log/log.hpp"

namespace velmora::store_persistence {

namespace {

constexpr std::string_view kTarget = "velmora_store_persistence::project::mappings";

// A number the stored form requires: a NaN or an infinity would be written as null, which the
// reader refuses, so it is written as 0.0.
double required(double v, std::string_view form, std::string_view field) {
    if (std::isfinite(v)) return v;
    log::warn(kTarget, "Non-finite {} in {} saved as 0.0", field, form);
    return 0.0;
}

// Enumerations with the same variants in the same order on both sides.
template <typename To, typename From>
To same_variant(From v) {
    return static_cast<To>(static_cast<std::uint8_t>(v));
}

store::RgbColor to_store(const PersistedRgbColor& c) {
    return {c.r, c.g, c.b};
}
PersistedRgbColor to_persisted(const store::RgbColor& c) {
    return {c.r, c.g, c.b};
}

std::optional<store::VideoContentKind> to_store(const std::optional<PersistedVideoContentKind>& v) {
    if (!v) return std::nullopt;
    return same_variant<store::VideoContentKind>(*v);
}
std::optional<PersistedVideoContentKind> to_persisted(
    const std::optional<store::VideoContentKind>& v) {
    if (!v) return std::nullopt;
    return same_variant<PersistedVideoContentKind>(*v);
}

store::LayoutSource to_store(const PersistedLayoutSource& s) {
    return {to_store(s.content_kind), s.layer_index};
}
PersistedLayoutSource to_persisted(const store::LayoutSource& s) {
    return {to_persisted(s.content_kind), s.layer_index};
}

store::ScreenZoom to_store(const PersistedScreenZoom& z) {
    store::ScreenZoom out;
    out.zoom_factor = z.zoom_factor;
    if (z.focus_point) {
        if (z.focus_point->is_position()) {
            const auto& p = z.focus_point->as_position();
            out.focus_point = store::ScreenZoomFocusPoint::Position{p.x_ratio, p.y_ratio};
        } else {
            out.focus_point = store::ScreenZoomFocusPoint::Cursor{};
        }
    }
    return out;
}
PersistedScreenZoom to_persisted(const store::ScreenZoom& z) {
    PersistedScreenZoom out;
    out.zoom_factor = z.zoom_factor;
    if (z.focus_point) {
        if (z.focus_point->is_position()) {
            const auto& p = z.focus_point->as_position();
            constexpr std::string_view form = "PersistedScreenZoomFocusPoint::Position";
            out.focus_point = PersistedScreenZoomFocusPoint::Position{
                required(p.x_ratio, form, "x_ratio"), required(p.y_ratio, form, "y_ratio")};
        } else {
            out.focus_point = PersistedScreenZoomFocusPoint::Cursor{};
        }
    }
    return out;
}

// A legacy source field, or the default of its place.
store::LayoutSource legacy_source(const std::optional<PersistedLayoutSource>& s,
                                  std::optional<store::VideoContentKind> fallback) {
    if (s) return to_store(*s);
    return {fallback, 0};
}

}  // namespace

store::SourceKind to_store(const PersistedSourceKind& v) {
    switch (v.kind()) {
        case PersistedSourceKind::Kind::Camera:
            return store::SourceKind::Camera{};
        case PersistedSourceKind::Kind::Microphone:
            return store::SourceKind::Microphone{};
        case PersistedSourceKind::Kind::Screen:
            return store::SourceKind::Screen{v.as_screen().is_window};
    }
    return {};
}

PersistedSourceKind to_persisted(const store::SourceKind& v) {
    switch (v.kind()) {
        case store::SourceKind::Kind::Camera:
            return PersistedSourceKind::Camera{};
        case store::SourceKind::Kind::Microphone:
            return PersistedSourceKind::Microphone{};
        case store::SourceKind::Kind::Screen:
            return PersistedSourceKind::Screen{v.as_screen().is_window};
    }
    return {};
}

store::SourceConfiguration to_store(const PersistedSourceConfiguration& v) {
    if (v.is_camera()) {
        const auto& c = v.as_camera();
        return store::SourceConfiguration::Camera{c.width, c.height, c.framerate};
    }
    const auto& region = v.as_screen().region;
    store::SourceConfiguration::Screen s;
    if (region) s.region = store::ScreenRegion{region->x, region->y, region->width, region->height};
    return s;
}

PersistedSourceConfiguration to_persisted(const store::SourceConfiguration& v) {
    if (v.is_camera()) {
        const auto& c = v.as_camera();
        return PersistedSourceConfiguration::Camera{
            c.width, c.height,
            required(c.framerate, "PersistedSourceConfiguration::Camera", "framerate")};
    }
    const auto& region = v.as_screen().region;
    PersistedSourceConfiguration::Screen s;
    if (region)
        s.region = PersistedScreenRegion{region->x, region->y, region->width, region->height};
    return s;
}

store::MediaTrack to_store(PersistedMediaTrack v) {
    return same_variant<store::MediaTrack>(v);
}
PersistedMediaTrack to_persisted(store::MediaTrack v) {
    return same_variant<PersistedMediaTrack>(v);
}

store::MediaStatus to_store(const PersistedMediaStatus& v) {
    switch (v.kind()) {
        case PersistedMediaStatus::Kind::Recording:
            return store::MediaStatus::Recording{};
        case PersistedMediaStatus::Kind::Ready:
            return store::MediaStatus::Ready{};
        case PersistedMediaStatus::Kind::Recovering:
            return store::MediaStatus::Recovering{v.as_recovering().progress};
        case PersistedMediaStatus::Kind::Importing:
            return store::MediaStatus::Importing{v.as_importing().progress};
        case PersistedMediaStatus::Kind::Error:
            return store::MediaStatus::Error{v.as_error().error};
    }
    return {};
}

PersistedMediaStatus to_persisted(const store::MediaStatus& v) {
    switch (v.kind()) {
        case store::MediaStatus::Kind::Recording:
            return PersistedMediaStatus::Recording{};
        case store::MediaStatus::Kind::Ready:
            return PersistedMediaStatus::Ready{};
        case store::MediaStatus::Kind::Recovering:
            return PersistedMediaStatus::Recovering{required(
                v.as_recovering().progress, "PersistedMediaStatus::Recovering", "progress")};
        case store::MediaStatus::Kind::Importing:
            return PersistedMediaStatus::Importing{
                required(v.as_importing().progress, "PersistedMediaStatus::Importing", "progress")};
        case store::MediaStatus::Kind::Error:
            return PersistedMediaStatus::Error{v.as_error().error};
    }
    return {};
}

store::TranscriptionStatus to_store(PersistedTranscriptionStatus&& v) {
    switch (v.kind()) {
        case PersistedTranscriptionStatus::Kind::Pending:
            return store::TranscriptionStatus::Pending{v.as_pending().progress};
        case PersistedTranscriptionStatus::Kind::Success: {
            store::Transcription t;
            auto& segments = v.as_success().transcription.segments;
            t.segments.reserve(segments.size());
            for (auto& segment : segments) {
                auto& out = t.segments.emplace_back();
                out.tokens.reserve(segment.tokens.size());
                for (auto& token : segment.tokens) {
                    out.tokens.push_back({std::move(token.text), token.start, token.end});
                }
            }
            return store::TranscriptionStatus::Success{std::move(t)};
        }
        case PersistedTranscriptionStatus::Kind::Failed:
            return store::TranscriptionStatus::Failed{std::move(v.as_failed().error)};
        case PersistedTranscriptionStatus::Kind::Cancelled:
            return store::TranscriptionStatus::Cancelled{};
    }
    return {};
}

PersistedTranscriptionStatus to_persisted(const store::TranscriptionStatus& v) {
    switch (v.kind()) {
        case store::TranscriptionStatus::Kind::Pending:
            return PersistedTranscriptionStatus::Pending{v.as_pending().progress};
        case store::TranscriptionStatus::Kind::Success: {
            PersistedTranscription t;
            const auto& segments = v.as_success().transcription.segments;
            t.segments.reserve(segments.size());
            constexpr std::string_view form = "PersistedTranscriptionToken";
            for (const auto& segment : segments) {
                auto& out = t.segments.emplace_back();
                out.tokens.reserve(segment.tokens.size());
                for (const auto& token : segment.tokens) {
                    out.tokens.push_back({token.text, required(token.start, form, "start"),
                                          required(token.end, form, "end")});
                }
            }
            return PersistedTranscriptionStatus::Success{std::move(t)};
        }
        case store::TranscriptionStatus::Kind::Failed:
            return PersistedTranscriptionStatus::Failed{v.as_failed().error};
        case store::TranscriptionStatus::Kind::Cancelled:
            return PersistedTranscriptionStatus::Cancelled{};
    }
    return {};
}

store::RenderTarget to_store(const PersistedRenderTarget& v) {
    return {v.template_, v.width, v.height};
}
PersistedRenderTarget to_persisted(const store::RenderTarget& v) {
    return {v.template_, v.width, v.height};
}

store::BackgroundKind to_store(const PersistedBackgroundKind& v) {
    if (v.is_solid()) return store::BackgroundKind::Solid{to_store(v.as_solid().color)};
    const auto& g = v.as_gradient();
    return store::BackgroundKind::Gradient{to_store(g.start), to_store(g.end)};
}
PersistedBackgroundKind to_persisted(const store::BackgroundKind& v) {
    if (v.is_solid()) return PersistedBackgroundKind::Solid{to_persisted(v.as_solid().color)};
    const auto& g = v.as_gradient();
    return PersistedBackgroundKind::Gradient{to_persisted(g.start), to_persisted(g.end)};
}

store::ProjectBackground to_store(const PersistedProjectBackground& v) {
    return {to_store(v.main_kind)};
}
PersistedProjectBackground to_persisted(const store::ProjectBackground& v) {
    return {to_persisted(v.main_kind)};
}

store::LatestProjectSourceConfig to_store(const PersistedLatestProjectSourceConfig& v) {
    return {to_store(v.project_source_kind), v.preferred_source_affinities};
}
PersistedLatestProjectSourceConfig to_persisted(const store::LatestProjectSourceConfig& v) {
    return {to_persisted(v.project_source_kind), v.preferred_source_affinities};
}

store::CustomLayoutSource to_store(const PersistedCustomLayoutSource& v) {
    return {to_store(v.source),           v.x_ratio.value_or(0.1),
            v.y_ratio.value_or(0.1),      v.width_ratio.value_or(0.8),
            v.height_ratio.value_or(0.8), v.border_radius_ratio.value_or(0.0),
            v.hide_on_cursor_overlap,     v.lock_aspect_ratio};
}
PersistedCustomLayoutSource to_persisted(const store::CustomLayoutSource& v) {
    return {to_persisted(v.source),
            v.x_ratio,
            v.y_ratio,
            v.width_ratio,
            v.height_ratio,
            v.border_radius_ratio,
            v.hide_on_cursor_overlap,
            v.lock_aspect_ratio};
}

store::LayoutKind to_store(const PersistedLayoutKind& v) {
    switch (v.kind()) {
        case PersistedLayoutKind::Kind::Fullscreen:
            return store::LayoutKind::Fullscreen{to_store(v.as_fullscreen().source)};
        case PersistedLayoutKind::Kind::Corner: {
            const auto& c = v.as_corner();
            return store::LayoutKind::Corner{to_store(c.main_source), to_store(c.corner_source)};
        }
        case PersistedLayoutKind::Kind::Side: {
            const auto& s = v.as_side();
            return store::LayoutKind::Side{to_store(s.main_source), to_store(s.side_source)};
        }
        case PersistedLayoutKind::Kind::Custom: {
            store::LayoutKind::Custom c;
            for (const auto& s : v.as_custom().sources) c.sources.push_back(to_store(s));
            return c;
        }
    }
    return {};
}

PersistedLayoutKind to_persisted(const store::LayoutKind& v) {
    switch (v.kind()) {
        case store::LayoutKind::Kind::Fullscreen:
            return PersistedLayoutKind::Fullscreen{to_persisted(v.as_fullscreen().source)};
        case store::LayoutKind::Kind::Corner: {
            const auto& c = v.as_corner();
            return PersistedLayoutKind::Corner{to_persisted(c.main_source),
                                               to_persisted(c.corner_source)};
        }
        case store::LayoutKind::Kind::Side: {
            const auto& s = v.as_side();
            return PersistedLayoutKind::Side{to_persisted(s.main_source),
                                             to_persisted(s.side_source)};
        }
        case store::LayoutKind::Kind::Custom: {
            PersistedLayoutKind::Custom c;
            for (const auto& s : v.as_custom().sources) c.sources.push_back(to_persisted(s));
            return c;
        }
    }
    return {};
}

store::LayoutKind to_store(const LegacyPersistedLayoutKind& v) {
    using K = LegacyPersistedLayoutKind::Kind;
    constexpr auto camera = store::VideoContentKind::Camera;
    constexpr auto screen = store::VideoContentKind::Screen;
    switch (v.kind()) {
        case K::CameraFullscreen:
            return store::LayoutKind::Fullscreen{
                legacy_source(v.as_camera_fullscreen().camera_source, camera)};
        case K::ScreenFullscreen:
            return store::LayoutKind::Fullscreen{
                legacy_source(v.as_screen_fullscreen().screen_source, screen)};
        case K::VideoFullscreen:
            return store::LayoutKind::Fullscreen{
                legacy_source(v.as_video_fullscreen().video_source, std::nullopt)};
        case K::ScreenWithCameraCorner: {
            const auto& c = v.as_screen_with_camera_corner();
            return store::LayoutKind::Corner{legacy_source(c.screen_source, screen),
                                             legacy_source(c.camera_source, camera)};
        }
        case K::ScreenWithCameraSide: {
            const auto& s = v.as_screen_with_camera_side();
            return store::LayoutKind::Side{legacy_source(s.screen_source, screen),
                                           legacy_source(s.camera_source, camera)};
        }
        case K::Custom: {
            store::LayoutKind::Custom c;
            for (const auto& s : v.as_custom().sources) c.sources.push_back(to_store(s));
            return c;
        }
    }
    return {};
}

store::CustomLayoutSource to_store(const LegacyPersistedCustomLayoutSource& v) {
    store::CustomLayoutSource out;
    out.source.layer_index = 0;
    std::string_view id = v.id;
    if (id.size() >= 6 && id.substr(0, 6) == "Screen") {
        out.source.content_kind = store::VideoContentKind::Screen;
    } else if (id.size() >= 6 && id.substr(0, 6) == "Camera") {
        out.source.content_kind = store::VideoContentKind::Camera;
    }
    if (v.x_ratio) {
        out.x_ratio = *v.x_ratio;
        out.y_ratio = v.y_ratio.value_or(0.1);
        out.width_ratio = v.width_ratio.value_or(0.8);
        out.height_ratio = v.height_ratio.value_or(0.8);
        out.border_radius_ratio = v.border_radius_ratio.value_or(0.0);
    } else if (v.x) {
        // Pixel values of the 1920 by 1080 canvas the older layouts were made on.
        out.x_ratio = static_cast<double>(*v.x) / 1920.0;
        out.y_ratio = v.y ? static_cast<double>(*v.y) / 1080.0 : 0.0;
        out.width_ratio = static_cast<double>(v.width.value_or(1000)) / 1920.0;
        out.height_ratio = static_cast<double>(v.height.value_or(1000)) / 1080.0;
        out.border_radius_ratio =
            v.border_radius ? static_cast<double>(*v.border_radius) / 1080.0 : 0.0;
        log::warn(kTarget,
                  "Using legacy properties for custom layout source {}, x_ratio: {}, y_ratio: {}, "
                  "width_ratio: {}, height_ratio: {}, border_radius_ratio: {}",
                  v.id, out.x_ratio, out.y_ratio, out.width_ratio, out.height_ratio,
                  out.border_radius_ratio);
    } else {
        log::warn(kTarget,
                  "No new or legacy properties found for custom layout source, using defaults");
        out.x_ratio = 0.1;
        out.y_ratio = 0.1;
        out.width_ratio = 0.8;
        out.height_ratio = 0.8;
        out.border_radius_ratio = 0.0;
    }
    out.hide_on_cursor_overlap = v.hide_on_cursor_overlap;
    out.lock_aspect_ratio = v.lock_aspect_ratio;
    return out;
}

store::SceneTimelineSegmentKind to_store(const PersistedSceneTimelineSegmentKind& v) {
    using K = PersistedSceneTimelineSegmentKind::Kind;
    switch (v.kind()) {
        case K::VideoClip: {
            const auto& c = v.as_video_clip();
            return store::SceneTimelineSegmentKind::VideoClip{
                c.scene_id,   c.take_id,           c.clip_id,
                c.clip_start, c.collapse_group_id, to_store(c.content_kind),
                c.mirrored};
        }
        case K::AudioClip: {
            const auto& c = v.as_audio_clip();
            store::SceneTimelineSegmentKind::AudioClip out;
            out.scene_id = c.scene_id;
            out.take_id = c.take_id;
            out.clip_id = c.clip_id;
            out.clip_start = c.clip_start;
            out.collapse_group_id = c.collapse_group_id;
            out.volume_filter = c.volume_filter;
            out.noise_cancelling_filter = c.noise_cancelling_filter;
            if (c.noise_cancelling_mode) {
                out.noise_cancelling_mode =
                    same_variant<store::NoiseCancellingMode>(*c.noise_cancelling_mode);
            }
            if (c.content_kind)
                out.content_kind = same_variant<store::AudioContentKind>(*c.content_kind);
            return out;
        }
        case K::Layout: {
            const auto& l = v.as_layout();
            store::SceneTimelineSegmentKind::Layout out;
            if (l.layout_kind_v2) {
                out.layout_kind = to_store(*l.layout_kind_v2);
            } else if (l.layout_kind) {
                out.layout_kind = to_store(*l.layout_kind);
            }
            return out;
        }
        case K::ScreenZoom: {
            const auto& z = v.as_screen_zoom().screen_zoom;
            store::SceneTimelineSegmentKind::ScreenZoom out;
            if (z) out.screen_zoom = to_store(*z);
            return out;
        }
    }
    return {};
}

PersistedSceneTimelineSegmentKind to_persisted(const store::SceneTimelineSegmentKind& v) {
    using K = store::SceneTimelineSegmentKind::Kind;
    switch (v.kind()) {
        case K::VideoClip: {
            const auto& c = v.as_video_clip();
            return PersistedSceneTimelineSegmentKind::VideoClip{
                c.scene_id,
                c.take_id,
                c.clip_id,
                required(c.clip_start, "PersistedSceneTimelineSegmentKind::VideoClip",
                         "clip_start"),
                c.collapse_group_id,
                to_persisted(c.content_kind),
                c.mirrored};
        }
        case K::AudioClip: {
            const auto& c = v.as_audio_clip();
            PersistedSceneTimelineSegmentKind::AudioClip out;
            out.scene_id = c.scene_id;
            out.take_id = c.take_id;
            out.clip_id = c.clip_id;
            out.clip_start = required(c.clip_start, "PersistedSceneTimelineSegmentKind::AudioClip",
                                      "clip_start");
            out.volume_filter = c.volume_filter;
            out.noise_cancelling_filter = c.noise_cancelling_filter;
            if (c.noise_cancelling_mode) {
                out.noise_cancelling_mode =
                    same_variant<PersistedNoiseCancellingMode>(*c.noise_cancelling_mode);
            }
            out.collapse_group_id = c.collapse_group_id;
            if (c.content_kind)
                out.content_kind = same_variant<PersistedAudioContentKind>(*c.content_kind);
            return out;
        }
        case K::Layout: {
            PersistedSceneTimelineSegmentKind::Layout out;
            if (const auto& l = v.as_layout().layout_kind) out.layout_kind_v2 = to_persisted(*l);
            return out;
        }
        case K::ScreenZoom: {
            PersistedSceneTimelineSegmentKind::ScreenZoom out;
            if (const auto& z = v.as_screen_zoom().screen_zoom) out.screen_zoom = to_persisted(*z);
            return out;
        }
    }
    return {};
}

store::PlaybackQuality to_store(PersistedPlaybackQuality v) {
    return same_variant<store::PlaybackQuality>(v);
}
PersistedPlaybackQuality to_persisted(store::PlaybackQuality v) {
    return same_variant<PersistedPlaybackQuality>(v);
}
store::CountdownSound to_store(PersistedCountdownSound v) {
    return same_variant<store::CountdownSound>(v);
}
PersistedCountdownSound to_persisted(store::CountdownSound v) {
    return same_variant<PersistedCountdownSound>(v);
}

store::VideoEncoderKind to_store(PersistedVideoEncoderKind v) {
    return v == PersistedVideoEncoderKind::HardwareLegacy ? store::VideoEncoderKind::HardwareLegacy
                                                          : store::VideoEncoderKind::Hardware;
}
PersistedVideoEncoderKind to_persisted(store::VideoEncoderKind v) {
    return v == store::VideoEncoderKind::HardwareLegacy ? PersistedVideoEncoderKind::HardwareLegacy
                                                        : PersistedVideoEncoderKind::Hardware;
}

}  // namespace velmora::store_persistence
