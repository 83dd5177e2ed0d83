#include "velmora/store/initial.hpp"

namespace velmora::store {
namespace {

LayoutSource layer(std::optional<VideoContentKind> content_kind) {
    LayoutSource source;
    source.content_kind = content_kind;
    source.layer_index = 0;
    return source;
}

constexpr std::optional<VideoContentKind> kCamera = VideoContentKind::Camera;
constexpr std::optional<VideoContentKind> kScreen = VideoContentKind::Screen;
constexpr std::optional<VideoContentKind> kOther = std::nullopt;

RgbColor rgb(int r, int g, int b) {
    RgbColor c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
}

}  // namespace

std::vector<LayoutKind> default_builtin_layout_presets() {
    std::vector<LayoutKind> presets;
    presets.reserve(7);
    presets.emplace_back(LayoutKind::Fullscreen{layer(kCamera)});
    presets.emplace_back(LayoutKind::Fullscreen{layer(kScreen)});
    presets.emplace_back(LayoutKind::Fullscreen{layer(kOther)});
    presets.emplace_back(LayoutKind::Corner{layer(kScreen), layer(kCamera)});
    presets.emplace_back(LayoutKind::Corner{layer(kOther), layer(kCamera)});
    presets.emplace_back(LayoutKind::Side{layer(kScreen), layer(kCamera)});
    presets.emplace_back(LayoutKind::Side{layer(kOther), layer(kCamera)});
    return presets;
}

Permissions initial_permissions() {
    Permissions p;
    p.loaded = false;
    p.has_camera_permission = false;
    p.has_microphone_permission = false;
    p.has_accessibility_permission = false;
    p.has_screen_capture_permission = false;
    return p;
}

Activity initial_activity() {
    Activity a;
    a.loaded = false;
    a.has_clicked_get_started = false;
    a.has_skipped_screen_recording_permissions = false;
    a.has_skipped_camera_permissions = false;
    a.has_skipped_microphone_permissions = false;
    a.has_skipped_accessibility_permissions = false;
    return a;
}

Settings initial_settings() {
    Settings s;
    s.loaded = false;
    s.show_timeline_diagnostics = false;
    s.use_source_timestamps_synchronization = true;
    s.playback_quality = PlaybackQuality::Faster;
    s.preferred_video_encoder = VideoEncoderKind::HardwareLegacy;
    s.preserve_original_cursor = false;
    s.show_screen_capture_overlay = true;
    s.mirror_camera_recording = true;
    s.enable_retained_native_video_samples = true;
    s.show_recorder_source_chips = true;
    s.enable_screen_capture_refresh = true;
    s.countdown_sound = CountdownSound::Sticks;
    s.win32_use_hardware_decoding = true;
    s.transcribe_clips_automatically = true;
    return s;
}

App initial_app() {
    App app;
    app.active_screen = ActiveScreen(ActiveScreen::NewProject{});
    app.permissions = initial_permissions();
    app.activity = initial_activity();
    app.recent_projects.status = RecentProjectsStatus(RecentProjectsStatus::Loading{});
    app.builtin_layout_presets = default_builtin_layout_presets();
    return app;
}

Recorder initial_recorder() {
    Recorder r;
    r.status = RecorderStatus(RecorderStatus::Initializing{});
    return r;
}

Player initial_player() {
    Player p;
    p.session_id.clear();
    p.time = 0;
    p.duration = 0;
    p.status = PlayerStatus::Idle;
    return p;
}

Account initial_account() {
    Account a;
    a.status = AccountStatus::LoggedOut;
    return a;
}

Root initial_root() {
    Root root;
    root.app = initial_app();
    root.recorder = initial_recorder();
    root.teleprompter.font_size = 16.0;
    root.player = initial_player();
    root.settings = initial_settings();
    root.account = initial_account();
    root.feedback_reporting.is_dialog_open = false;
    return root;
}

Store initial_store() {
    Store store;
    store.root = initial_root();
    store.patch_sequence = 0;
    return store;
}

BackgroundKind default_background_kind() {
    return BackgroundKind(BackgroundKind::Gradient{rgb(117, 58, 136), rgb(204, 43, 90)});
}

RenderTarget default_render_target() {
    return RenderTarget{"youtube", 1920, 1080};
}

Project new_default_project() {
    Project p;
    p.timeline.background.main_kind = default_background_kind();
    p.render_target = default_render_target();
    p.playback.time = 0;
    p.playback.duration = 0;
    p.playback.status = PlaybackStatus::Paused;
    p.active_tool = ActiveProjectTool::Script;
    p.is_transcript_panel_active = true;
    p.storage_status = ProjectStorageStatus::New;
    p.timeline_tool = TimelineTool::Selection;
    p.closing = false;
    return p;
}

DiskStats make_disk_stats(double total_gigabytes, double free_gigabytes) {
    DiskStats d;
    d.main_volume_total_space_gigabytes = total_gigabytes;
    d.main_volume_free_space_gigabytes = free_gigabytes;
    if (free_gigabytes < 30.0) d.recommended_amount_to_free_gigabytes = 30.0 - free_gigabytes;
    return d;
}

}  // namespace velmora::store
