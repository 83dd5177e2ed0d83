// The settings reducer: one setting per command, set whether or not it changes; the favourite
// layout presets compared by their layout key.

#include <string>
#include <vector>

#include "lazy_patch.hpp"
#include "velmora/reducer/reducers.hpp"
#include "velmora/store/layout_key.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazySettingsPatch = LazyPatch<SettingsPatchBuilder, Settings, SettingsScope>;

namespace {

// Adds the preset unless a favourite with the same key is there (then no patch at all).
void add_favorite(const Settings& settings, const LayoutKind& preset, LazySettingsPatch& b) {
    const std::string key = format_layout_key(preset);
    for (const LayoutKind& favorite : settings.favorite_layout_presets) {
        if (format_layout_key(favorite) == key) return;
    }
    std::vector<LayoutKind> list = settings.favorite_layout_presets;
    list.push_back(preset);
    b->patch_set_favorite_layout_presets(std::move(list));
}

// Drops every favourite with the preset's key; the list is set even when nothing went.
void remove_favorite(const Settings& settings, const LayoutKind& preset, LazySettingsPatch& b) {
    const std::string key = format_layout_key(preset);
    std::vector<LayoutKind> list;
    list.reserve(settings.favorite_layout_presets.size());
    for (const LayoutKind& favorite : settings.favorite_layout_presets) {
        if (format_layout_key(favorite) != key) list.push_back(favorite);
    }
    b->patch_set_favorite_layout_presets(std::move(list));
}

}  // namespace

void reduce_settings_command(const Settings& settings, const Reduction& r) {
    const CommandKind& k = r.command.kind;
    LazySettingsPatch b(settings, SettingsScope{});
    switch (k.kind()) {
        case Kind::SettingsShowTimelineDiagnosticsToggle:
            b->patch_set_show_timeline_diagnostics(!settings.show_timeline_diagnostics);
            break;
        case Kind::SettingsUseSourceTimestampsSynchronizationUpdate:
            b->patch_set_use_source_timestamps_synchronization(
                k.as_settings_use_source_timestamps_synchronization_update()
                    .use_source_timestamps_synchronization);
            break;
        case Kind::SettingsPlaybackQualityUpdate:
            b->patch_set_playback_quality(k.as_settings_playback_quality_update().playback_quality);
            break;
        case Kind::SettingsTeleprompterTransparencyUpdate:
            b->patch_set_teleprompter_transparency(
                k.as_settings_teleprompter_transparency_update().teleprompter_transparency);
            break;
        case Kind::SettingsPreferredVideoEncoderUpdate:
            b->patch_set_preferred_video_encoder(
                k.as_settings_preferred_video_encoder_update().preferred_video_encoder);
            break;
        case Kind::SettingsPreserveOriginalCursorUpdate:
            b->patch_set_preserve_original_cursor(
                k.as_settings_preserve_original_cursor_update().preserve_original_cursor);
            break;
        case Kind::SettingsShowScreenCaptureOverlayUpdate:
            b->patch_set_show_screen_capture_overlay(
                k.as_settings_show_screen_capture_overlay_update().show_screen_capture_overlay);
            break;
        case Kind::SettingsExportVideoResolutionMultiplierUpdate:
            b->patch_set_export_video_resolution_multiplier(
                k.as_settings_export_video_resolution_multiplier_update()
                    .export_video_resolution_multiplier);
            break;
        case Kind::SettingsExportVideoFpsUpdate:
            b->patch_set_export_video_fps(k.as_settings_export_video_fps_update().export_video_fps);
            break;
        case Kind::SettingsMirrorCameraRecordingUpdate:
            b->patch_set_mirror_camera_recording(
                k.as_settings_mirror_camera_recording_update().mirror_camera_recording);
            break;
        case Kind::SettingsAudioOutputDeviceOverrideUpdate:
            b->patch_set_audio_output_device_override(
                k.as_settings_audio_output_device_override_update().audio_output_device_override);
            break;
        case Kind::SettingsEnableRetainedNativeVideoSamplesUpdate:
            b->patch_set_enable_retained_native_video_samples(
                k.as_settings_enable_retained_native_video_samples_update()
                    .enable_retained_native_video_samples);
            break;
        case Kind::SettingsShowRecorderSourceChipsUpdate:
            b->patch_set_show_recorder_source_chips(
                k.as_settings_show_recorder_source_chips_update().show_recorder_source_chips);
            break;
        case Kind::SettingsEnableScreenCaptureRefreshUpdate:
            b->patch_set_enable_screen_capture_refresh(
                k.as_settings_enable_screen_capture_refresh_update().enable_screen_capture_refresh);
            break;
        case Kind::SettingsCountdownSoundUpdate:
            b->patch_set_countdown_sound(k.as_settings_countdown_sound_update().countdown_sound);
            break;
        case Kind::SettingsWin32UseHardwareDecodingUpdate:
            b->patch_set_win32_use_hardware_decoding(
                k.as_settings_win32_use_hardware_decoding_update().win32_use_hardware_decoding);
            break;
        case Kind::SettingsTranscribeClipsAutomaticallyUpdate:
            b->patch_set_transcribe_clips_automatically(
                k.as_settings_transcribe_clips_automatically_update()
                    .transcribe_clips_automatically);
            break;
        case Kind::SettingsFavoriteLayoutPresetsAdd:
            add_favorite(settings, k.as_settings_favorite_layout_presets_add().preset, b);
            break;
        case Kind::SettingsFavoriteLayoutPresetsRemove:
            remove_favorite(settings, k.as_settings_favorite_layout_presets_remove().preset, b);
            break;
        default:
            break;
    }
    b.commit(&SettingsPatchBuilder::commit_settings_patch, r.patches);
}

}  // namespace velmora::reducer
