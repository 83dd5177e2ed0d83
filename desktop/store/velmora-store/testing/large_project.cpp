#include "large_project.hpp"

#include <string>

#include "velmora/store/initial.hpp"

namespace velmora::store::testing {
namespace {

using rich_text::BlockNode;
using rich_text::InlineNode;
using rich_text::RichText;
using rich_text::TextNode;

// Deterministic pseudo-random numbers (splitmix64) so every run builds the same tree.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    std::size_t pick(std::size_t n) { return std::size_t(next() % n); }
};

// Keyed by the node's own id (the key is taken before the node is moved).
template <typename T>
void put(model::IdMap<T>& map, T node) {
    std::string key = node.id;
    map.insert(std::move(key), std::move(node));
}

std::string id(const char* prefix, std::size_t n) {
    return prefix + std::to_string(n);
}

const char* const kWords[] = {"take",  "the",     "camera", "Größe",   "naïve",  "screen",
                              "\"q\"", "tab\tin", "line\n", "émoji 🎬", "日本語", "end"};

TextNode run(Rng& rng, std::size_t words) {
    TextNode t;
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        if (i) text += ' ';
        text += kWords[rng.pick(std::size(kWords))];
    }
    t.text = std::move(text);
    if (rng.pick(3) == 0) t.bold = true;
    if (rng.pick(5) == 0) t.italic = false;
    return t;
}

RichText script(Rng& rng) {
    RichText doc;
    rich_text::HeadingNode heading;
    heading.level = 2;
    heading.content.emplace_back(run(rng, 3));
    doc.content.emplace_back(std::move(heading));
    rich_text::ParagraphNode para;
    for (int i = 0; i < 3; ++i) para.content.emplace_back(run(rng, 8));
    doc.content.emplace_back(std::move(para));
    rich_text::BulletListNode list;
    for (int i = 0; i < 2; ++i) {
        rich_text::ListItemNode item;
        rich_text::ParagraphNode inner;
        inner.content.emplace_back(run(rng, 5));
        item.content.emplace_back(std::move(inner));
        list.content.push_back(std::move(item));
    }
    doc.content.emplace_back(std::move(list));
    doc.selection = rich_text::Selection{1, 4};
    return doc;
}

LayoutSource layer(std::optional<VideoContentKind> kind, std::int32_t index) {
    LayoutSource s;
    s.content_kind = kind;
    s.layer_index = index;
    return s;
}

LayoutKind layout(Rng& rng) {
    switch (rng.pick(4)) {
        case 0:
            return LayoutKind::Fullscreen{layer(VideoContentKind::Screen, 0)};
        case 1:
            return LayoutKind::Corner{layer(VideoContentKind::Screen, 0),
                                      layer(VideoContentKind::Camera, 0)};
        case 2:
            return LayoutKind::Side{layer(std::nullopt, 1), layer(VideoContentKind::Camera, 0)};
        default: {
            LayoutKind::Custom custom;
            for (int i = 0; i < 3; ++i) {
                CustomLayoutSource s;
                s.source =
                    layer(i == 0 ? std::optional(VideoContentKind::Camera) : std::nullopt, i);
                s.x_ratio = rng.unit();
                s.y_ratio = rng.unit();
                s.width_ratio = 0.25;
                s.height_ratio = 0.5;
                s.border_radius_ratio = 0.02;
                if (i == 1) s.hide_on_cursor_overlap = true;
                if (i == 2) s.lock_aspect_ratio = false;
                custom.sources.push_back(s);
            }
            return custom;
        }
    }
}

SceneTimelineSegmentKind segment_kind(Rng& rng, const std::string& scene_id, const Take& take,
                                      std::size_t n) {
    const auto& clip = (take.clips.begin() + std::ptrdiff_t(n % take.clips.size()))->second;
    switch (n % 4) {
        case 0: {
            SceneTimelineSegmentKind::VideoClip v;
            v.scene_id = scene_id;
            v.take_id = take.id;
            v.clip_id = clip.id;
            v.clip_start = rng.unit() * 10;
            v.content_kind = n % 8 == 0 ? VideoContentKind::Camera : VideoContentKind::Screen;
            if (n % 3 == 0) v.mirrored = true;
            if (n % 5 == 0) v.collapse_group_id = "collapse-" + std::to_string(n);
            return v;
        }
        case 1: {
            SceneTimelineSegmentKind::AudioClip a;
            a.scene_id = scene_id;
            a.take_id = take.id;
            a.clip_id = clip.id;
            a.clip_start = rng.unit() * 10;
            a.volume_filter = 0.8;
            if (n % 3 == 0) a.noise_cancelling_filter = 0.5;
            a.noise_cancelling_mode = NoiseCancellingMode::Quality;
            a.content_kind = AudioContentKind::Microphone;
            return a;
        }
        case 2: {
            SceneTimelineSegmentKind::Layout l;
            if (n % 6 != 2) l.layout_kind = layout(rng);
            return l;
        }
        default: {
            SceneTimelineSegmentKind::ScreenZoom z;
            if (n % 7 != 3) {
                ScreenZoom zoom;
                zoom.zoom_factor = 1.5 + rng.unit();
                if (n % 2) {
                    zoom.focus_point = ScreenZoomFocusPoint::Position{rng.unit(), rng.unit()};
                } else {
                    zoom.focus_point = ScreenZoomFocusPoint::Cursor{};
                }
                z.screen_zoom = zoom;
            }
            return z;
        }
    }
}

Transcription transcript(Rng& rng, std::size_t tokens, double& time) {
    Transcription t;
    TranscriptionSegment segment;
    for (std::size_t i = 0; i < tokens; ++i) {
        TranscriptionToken token;
        token.text = kWords[rng.pick(std::size(kWords))];
        token.start = time;
        time += 0.05 + rng.unit() * 0.3;
        token.end = time;
        segment.tokens.push_back(std::move(token));
        if (segment.tokens.size() == 40) t.segments.push_back(std::move(segment)), segment = {};
    }
    if (!segment.tokens.empty()) t.segments.push_back(std::move(segment));
    return t;
}

Source camera_source(std::size_t n) {
    Source s;
    s.id = id("device-", n);
    s.kind = SourceKind::Camera{};
    s.name = "Camera " + std::to_string(n);
    s.status = n % 2 ? SourceStatus::Disconnected : SourceStatus::Connected;
    s.authorized = true;
    s.supported_configurations.emplace_back(SupportedSourceConfiguration::Camera{1920, 1080, 30.0});
    s.supported_configurations.emplace_back(SupportedSourceConfiguration::Camera{1280, 720, 59.94});
    s.is_default = n == 0;
    return s;
}

}  // namespace

Project make_large_project(const LargeProjectShape& shape) {
    Rng rng{42};
    Project p = new_default_project();
    p.id = "project-1";
    p.name = "Large project — \"stress\" \\ test";

    const char* slot_names[] = {"Camera", "Microphone", "Screen"};
    for (std::size_t i = 0; i < 3; ++i) {
        ProjectSource s;
        s.id = id("slot-", i);
        s.seq = LSeq{std::string(1, char('a' + i))};
        s.name = slot_names[i];
        if (i == 0) s.kind = SourceKind::Camera{};
        if (i == 1) s.kind = SourceKind::Microphone{};
        if (i == 2) s.kind = SourceKind::Screen{false};
        s.enabled = i != 1;
        s.preferred_source_affinities = {"builtin", "usb:" + std::to_string(i)};
        if (i == 0)
            s.preferred_source_configuration = SourceConfiguration::Camera{1920, 1080, 30.0};
        if (i == 2) {
            s.preferred_source_configuration =
                SourceConfiguration::Screen{ScreenRegion{0, -20, 1280, 720}};
        }
        if (i != 1) s.binded_source = id("device-", i);
        p.sources.insert(s.id, s);
    }

    std::size_t tokens_left = shape.transcript_tokens;
    std::size_t media_n = 0;
    std::size_t segment_n = 0;
    double t0 = 1.7e9;
    for (std::size_t si = 0; si < shape.scenes; ++si) {
        Scene scene;
        scene.id = id("scene-", si);
        // Keys out of insertion order, some equal, to exercise the sequence order.
        scene.seq = LSeq{"k" + std::to_string((si * 7919) % shape.scenes)};
        if (si % 3) scene.name = "Scene " + std::to_string(si);
        if (si % 4 != 1) {
            scene.script = script(rng);
            scene.last_script_update = t0 + double(si) * 1.25;
        }
        for (std::size_t ti = 0; ti < shape.takes_per_scene; ++ti) {
            Take take;
            take.id = id("take-", si * 100 + ti);
            if (ti == 0) take.name = "Take " + std::to_string(ti + 1);
            take.started_at = t0 + double(si) * 60 + double(ti) * 7.5;
            if (ti + 1 < shape.takes_per_scene) take.ended_at = take.started_at + 6.25;
            for (std::size_t ci = 0; ci < shape.clips_per_take; ++ci) {
                Media media;
                media.id = id("media-", media_n++);
                const bool audio = ci == 1;
                media.tracks = audio
                                   ? std::vector<MediaTrack>{MediaTrack::Audio}
                                   : std::vector<MediaTrack>{MediaTrack::Video, MediaTrack::Audio};
                switch (media_n % 5) {
                    case 0:
                        media.status = MediaStatus::Ready{};
                        break;
                    case 1:
                        media.status = MediaStatus::Recovering{0.25};
                        break;
                    case 2:
                        media.status = MediaStatus::Importing{0.75};
                        break;
                    case 3:
                        media.status = MediaStatus::Error{"disk full: /tmp/ü"};
                        break;
                    default:
                        media.status = MediaStatus::Recording{};
                        break;
                }
                media.source = id("device-", ci);
                media.project_source = id("slot-", ci);
                media.duration = 6.25 + double(ci);
                if (audio && tokens_left > 0) {
                    const std::size_t n = std::min<std::size_t>(tokens_left, 2000);
                    tokens_left -= n;
                    double time = 0;
                    media.transcription_status =
                        TranscriptionStatus::Success{transcript(rng, n, time)};
                } else if (ci == 2) {
                    media.transcription_status = TranscriptionStatus::Pending{std::nullopt};
                }
                if (ci == 2) media.hidden_cursor = true;
                if (ci == 0) media.prefers_mirrored = false;
                media.location = "/home/user/Videos/" + media.id + ".mp4";
                if (ci == 2)
                    media.cursor_tracking_location = "/home/user/Videos/" + media.id + ".cursor";

                Clip clip;
                clip.id = id("clip-", media_n);
                clip.media = media.id;
                clip.media_track = audio ? MediaTrack::Audio : MediaTrack::Video;
                clip.start_offset = 0.125 * double(ci);
                if (ci != 2) clip.duration = 6.25;
                take.clips.insert(clip.id, clip);
                put(p.medias, std::move(media));
            }
            put(scene.takes, std::move(take));
        }
        const Take& first_take = scene.takes.begin()->second;
        for (std::size_t k = 0; k < shape.segments_per_scene; ++k, ++segment_n) {
            SceneTimelineSegment seg;
            seg.id = id("segment-", segment_n);
            seg.start = double(k) * 0.5 - (k == 3 ? 0.0 : 0.0);
            seg.duration = 0.5 + rng.unit();
            seg.kind = segment_kind(rng, scene.id, first_take, segment_n);
            seg.edited = k % 2 == 0;
            if (k % 4 == 0) seg.group = "group-" + std::to_string(k / 4);
            seg.order = std::int32_t(k % 3) - 1;
            seg.created_at = t0 + double(segment_n) * 0.001;
            put(scene.timeline.segments, std::move(seg));
        }
        put(p.scenes, std::move(scene));
    }

    p.active_scene = "scene-0";
    p.active_edit_panel = ActiveEditPanel::Zoom;
    p.active_layout_preset_category = LayoutPresetCategory::Builtin;
    p.take_preview_dialog = TakePreviewDialog{"scene-1", "take-100", "clip-4"};
    p.storage_status = ProjectStorageStatus::Saved;
    for (std::size_t i = 0; i < 5; ++i) {
        p.timeline_selection.push_back(TimelineSelection{"scene-2", id("segment-", 24 + i)});
    }
    p.timeline_range = TimelineRange{TimelinePosition::Absolute{1.5},
                                     TimelinePosition::Relative{"scene-3", 2.25}, "keyboard"};
    p.timeline_tool = TimelineTool::Cut;
    p.recovery_dialog = RecoveryDialog{{"media-1", "media-6"}};
    p.advices.insert("advice-1", Advice{"advice-1", "Try the cut tool", std::nullopt});
    p.export_timeline_dialog = ExportTimelineDialog{ExportTimelineFormat::FinalCutProXML, true};
    p.export_recordings_dialog = ExportRecordingsDialog{ExportRecordingsOptions{std::nullopt}};
    VideoMetadata metadata;
    for (int i = 0; i < 2; ++i) {
        VideoLayerMetadata l;
        l.id = id("layer-", std::size_t(i));
        l.x_ratio = 0.1 * i;
        l.y_ratio = 0.2;
        l.width_ratio = 0.5;
        l.height_ratio = 0.5;
        l.border_radius_ratio = 0;
        l.lock_aspect_ratio = true;
        metadata.layers.push_back(l);
    }
    p.playback.video_metadata = metadata;
    p.playback.time = 12.5;
    p.playback.duration = 1834.75;
    return p;
}

Store make_large_store(const LargeProjectShape& shape) {
    Store store = initial_store();
    store.patch_sequence = 4294967295u;
    Root& root = store.root;
    App& app = root.app;
    app.active_screen = ActiveScreen::Project{"project-1"};
    for (std::size_t i = 0; i < 4; ++i) app.sources.insert(id("device-", i), camera_source(i));
    Source screen;
    screen.id = "display-1";
    screen.kind = SourceKind::Screen{true};
    screen.name = "Display";
    screen.status = SourceStatus::Connected;
    app.sources.insert(screen.id, screen);
    app.audio_output_devices.push_back(AudioOutputDevice{"out-1", "Speakers", true});
    for (std::size_t i = 0; i < 20; ++i) {
        Notification n;
        n.id = id("notification-", i);
        n.created_at = 1.7e9 + double(i);
        n.title = "Export finished";
        if (i % 2) n.description = "Saved to ~/Videos";
        n.kind = NotificationKind::Success;
        if (i % 3 == 0) n.progress = 0.5;
        n.closed = i % 4 == 0;
        NotificationAction action;
        action.label = "Open";
        action.primary = true;
        n.actions.push_back(action);
        put(app.notifications, std::move(n));
    }
    app.permissions.loaded = true;
    app.permissions.has_camera_permission = true;
    app.activity.latest_project_sources_configs.push_back(
        LatestProjectSourceConfig{SourceKind::Camera{}, {"builtin"}});
    app.activity.latest_background_kind = BackgroundKind::Solid{RgbColor{1, 2, 3}};
    app.wizard_dialog = WizardDialog{};
    app.framebuffers.insert("fb-1", FramebufferMetadata{"fb-1", 1920, 1080});
    app.recent_projects.status = RecentProjectsStatus::Loaded{};
    for (std::size_t i = 0; i < 10; ++i) {
        app.recent_projects.projects.push_back(RecentProject{
            id("recent-", i), i % 2 ? std::optional<std::string>("Recent") : std::nullopt,
            "/home/user/Projects/p" + std::to_string(i) + ".velmora", 1.7e9 - double(i)});
    }
    root.recorder.status = RecorderStatus::Paused{12.75};
    root.recorder.active_target = RecorderTarget{"project-1", "scene-0", {"slot-0", "slot-2"}};
    root.recorder.countdown = 3;
    root.capture.ready_sources = {"device-0", "display-1"};
    root.capture.errors.push_back(
        CaptureError{CaptureErrorCategory::Other{"no frames"}, "device-1"});
    root.capture.errors.push_back(CaptureError{CaptureErrorCategory::SCKTimeout{}, std::nullopt});
    root.settings.favorite_layout_presets = default_builtin_layout_presets();
    root.settings.export_video_fps = 60;
    root.projects.insert("project-1", make_large_project(shape));
    root.project_loading_sessions.insert(
        "session-1",
        ProjectLoadingSession{"session-1", ProjectLoadingSessionStatus::Loading{0.5, "Reading"}});
    root.windows.teleprompter_window = WindowState{7, true};
    root.account = Account{AccountStatus::LoggedIn, "acc-1", "user@example.com", std::nullopt};
    root.feedback_reporting.draft =
        FeedbackReportDraft{FeedbackReportKind::Bug, "It crashed", std::nullopt, {"/tmp/log.txt"}};
    root.feedback_reporting.status = FeedbackReportingStatus::Pending{std::nullopt};
    root.running_tasks.insert("17", RunningTask{"17", "export_video"});
    root.disk_stats = make_disk_stats(931.5, 29.5);
    root.changelog_dialog = ChangelogDialog{"1.2.0"};
    return store;
}

RichText one_line_script(std::string text) {
    TextNode line;
    line.text = std::move(text);
    rich_text::ParagraphNode paragraph;
    paragraph.content.push_back(InlineNode::make_text(std::move(line)));
    RichText script;
    script.content.push_back(rich_text::BlockNode::make_paragraph(std::move(paragraph)));
    return script;
}

}  // namespace velmora::store::testing
