#include "velmora/store/patch.hpp"

#include <string>
#include <utility>

#include "velmora/log/log.hpp"

namespace velmora::store {

namespace {

constexpr std::string_view kTarget = "velmora::store::patch";

// Applies a node patch once its list indices are known to fit; nothing is touched otherwise.
template <typename Node, typename P>
Applied apply_node(Node& node, const P& patch, P (*apply)(Node&, const P&), std::string_view name) {
    if (!patch_fits(node, patch)) {
        std::string message = "Patch refused: a list index does not fit the " + std::string(name) +
                              " node: " + debug_text(patch);
        log::error(kTarget, "{}", message);
        return Err(std::move(message));
    }
    return std::optional<PatchKind>(PatchKind(apply(node, patch)));
}

const std::optional<PatchKind> kPassed;

}  // namespace

Applied apply_patch_in_take(Take& take, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    if (kind.is_take()) return apply_node(take, kind.as_take(), apply_take_patch, "take");
    if (patch.scope.is_clip()) {
        Clip* clip = take.clips.get(patch.scope.as_clip().clip_id);
        if (clip && kind.is_clip())
            return apply_node(*clip, kind.as_clip(), apply_clip_patch, "clip");
    }
    return kPassed;
}

Applied apply_patch_in_scene_timeline(SceneTimeline& timeline, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    if (kind.is_scene_timeline()) {
        return apply_node(timeline, kind.as_scene_timeline(), apply_scene_timeline_patch,
                          "scene timeline");
    }
    if (patch.scope.is_scene_timeline_segment() && kind.is_scene_timeline_segment()) {
        const auto& id = patch.scope.as_scene_timeline_segment().scene_timeline_segment_id;
        if (SceneTimelineSegment* segment = timeline.segments.get(id)) {
            return apply_node(*segment, kind.as_scene_timeline_segment(),
                              apply_scene_timeline_segment_patch, "scene timeline segment");
        }
    }
    return kPassed;
}

Applied apply_patch_in_scene(Scene& scene, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    if (kind.is_scene()) return apply_node(scene, kind.as_scene(), apply_scene_patch, "scene");
    Applied in_timeline = apply_patch_in_scene_timeline(scene.timeline, patch);
    if (!in_timeline.ok() || in_timeline->has_value()) return in_timeline;
    const Scope& scope = patch.scope;
    const std::string* take_id = scope.is_take()   ? &scope.as_take().take_id
                                 : scope.is_clip() ? &scope.as_clip().take_id
                                                   : nullptr;
    if (take_id) {
        if (Take* take = scene.takes.get(*take_id)) return apply_patch_in_take(*take, patch);
    }
    return kPassed;
}

Applied apply_patch_in_project(Project& project, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    const Scope& scope = patch.scope;
    if (kind.is_project()) {
        return apply_node(project, kind.as_project(), apply_project_patch, "project");
    }
    if (kind.is_project_timeline()) {
        return apply_node(project.timeline, kind.as_project_timeline(),
                          apply_project_timeline_patch, "project timeline");
    }
    if (kind.is_project_background()) {
        return apply_node(project.timeline.background, kind.as_project_background(),
                          apply_project_background_patch, "project background");
    }
    if (kind.is_playback()) {
        return apply_node(project.playback, kind.as_playback(), apply_playback_patch, "playback");
    }
    if (kind.is_render_target()) {
        return apply_node(project.render_target, kind.as_render_target(), apply_render_target_patch,
                          "render target");
    }
    if (scope.is_project_source()) {
        ProjectSource* source = project.sources.get(scope.as_project_source().project_source_id);
        if (source && kind.is_project_source()) {
            return apply_node(*source, kind.as_project_source(), apply_project_source_patch,
                              "project source");
        }
        return kPassed;
    }
    if (scope.is_media()) {
        Media* media = project.medias.get(scope.as_media().media_id);
        if (media && kind.is_media()) {
            return apply_node(*media, kind.as_media(), apply_media_patch, "media");
        }
        return kPassed;
    }
    if (std::optional<std::string_view> scene_id = scope_scene_id(scope)) {
        if (Scene* scene = project.scenes.get(*scene_id))
            return apply_patch_in_scene(*scene, patch);
    }
    return kPassed;
}

Applied apply_patch_in_app(App& app, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    const Scope& scope = patch.scope;
    if (kind.is_app()) return apply_node(app, kind.as_app(), apply_app_patch, "app");
    if (kind.is_activity()) {
        return apply_node(app.activity, kind.as_activity(), apply_activity_patch, "activity");
    }
    if (kind.is_permissions()) {
        return apply_node(app.permissions, kind.as_permissions(), apply_permissions_patch,
                          "permissions");
    }
    if (kind.is_recent_projects()) {
        return apply_node(app.recent_projects, kind.as_recent_projects(),
                          apply_recent_projects_patch, "recent projects");
    }
    if (scope.is_source() && kind.is_source()) {
        if (Source* source = app.sources.get(scope.as_source().source_id)) {
            return apply_node(*source, kind.as_source(), apply_source_patch, "source");
        }
    }
    if (scope.is_notification() && kind.is_notification()) {
        if (Notification* n = app.notifications.get(scope.as_notification().notification_id)) {
            return apply_node(*n, kind.as_notification(), apply_notification_patch, "notification");
        }
    }
    return kPassed;
}

namespace {

Applied apply_in_root(Root& root, const GenericPatch& patch) {
    const auto& kind = patch.kind;
    if (kind.is_root()) return apply_node(root, kind.as_root(), apply_root_patch, "root");
    Applied in_app = apply_patch_in_app(root.app, patch);
    if (!in_app.ok() || in_app->has_value()) return in_app;
    switch (kind.kind()) {
        case PatchKind::Kind::Settings:
            return apply_node(root.settings, kind.as_settings(), apply_settings_patch, "settings");
        case PatchKind::Kind::Windows:
            return apply_node(root.windows, kind.as_windows(), apply_windows_patch, "windows");
        case PatchKind::Kind::Recorder:
            return apply_node(root.recorder, kind.as_recorder(), apply_recorder_patch, "recorder");
        case PatchKind::Kind::Teleprompter:
            return apply_node(root.teleprompter, kind.as_teleprompter(), apply_teleprompter_patch,
                              "teleprompter");
        case PatchKind::Kind::Capture:
            return apply_node(root.capture, kind.as_capture(), apply_capture_patch, "capture");
        case PatchKind::Kind::Player:
            return apply_node(root.player, kind.as_player(), apply_player_patch, "player");
        case PatchKind::Kind::FeedbackReporting:
            return apply_node(root.feedback_reporting, kind.as_feedback_reporting(),
                              apply_feedback_reporting_patch, "feedback reporting");
        case PatchKind::Kind::Account:
            return apply_node(root.account, kind.as_account(), apply_account_patch, "account");
        default:
            break;
    }
    if (std::optional<std::string_view> project_id = scope_project_id(patch.scope)) {
        if (Project* project = root.projects.get(*project_id)) {
            return apply_patch_in_project(*project, patch);
        }
        return kPassed;
    }
    if (patch.scope.is_project_loading_session() && kind.is_project_loading_session()) {
        const auto& id = patch.scope.as_project_loading_session().project_loading_session_id;
        if (ProjectLoadingSession* session = root.project_loading_sessions.get(id)) {
            return apply_node(*session, kind.as_project_loading_session(),
                              apply_project_loading_session_patch, "project loading session");
        }
    }
    return kPassed;
}

}  // namespace

Result<std::optional<GenericPatch>> apply_generic_patch(Root& root, const GenericPatch& patch) {
    Applied applied = apply_in_root(root, patch);
    if (!applied.ok()) return Err(std::move(applied).error());
    if (!applied->has_value()) return std::optional<GenericPatch>();
    return std::optional<GenericPatch>(GenericPatch{std::move(**applied), patch.scope});
}

std::optional<std::string_view> scope_project_id(const Scope& s) {
    switch (s.kind()) {
        case Scope::Kind::Project:
            return s.as_project().project_id;
        case Scope::Kind::Scene:
            return s.as_scene().project_id;
        case Scope::Kind::Take:
            return s.as_take().project_id;
        case Scope::Kind::Clip:
            return s.as_clip().project_id;
        case Scope::Kind::Media:
            return s.as_media().project_id;
        case Scope::Kind::SceneTimeline:
            return s.as_scene_timeline().project_id;
        case Scope::Kind::SceneTimelineSegment:
            return s.as_scene_timeline_segment().project_id;
        case Scope::Kind::ProjectSource:
            return s.as_project_source().project_id;
        case Scope::Kind::ProjectTimeline:
            return s.as_project_timeline().project_id;
        case Scope::Kind::ProjectBackground:
            return s.as_project_background().project_id;
        case Scope::Kind::Playback:
            return s.as_playback().project_id;
        case Scope::Kind::RenderTarget:
            return s.as_render_target().project_id;
        default:
            return std::nullopt;
    }
}

std::optional<std::string_view> scope_scene_id(const Scope& s) {
    switch (s.kind()) {
        case Scope::Kind::Scene:
            return s.as_scene().scene_id;
        case Scope::Kind::Take:
            return s.as_take().scene_id;
        case Scope::Kind::Clip:
            return s.as_clip().scene_id;
        case Scope::Kind::SceneTimeline:
            return s.as_scene_timeline().scene_id;
        case Scope::Kind::SceneTimelineSegment:
            return s.as_scene_timeline_segment().scene_id;
        default:
            return std::nullopt;
    }
}

SceneScope scene_scope(std::string_view project_id, std::string_view scene_id) {
    return SceneScope{std::string(scene_id), std::string(project_id)};
}

SceneTimelineScope scene_timeline_scope(const SceneScope& scope) {
    return SceneTimelineScope{scope.scene_id, scope.project_id};
}

ClipScope clip_scope(const TakeScope& scope, std::string_view clip_id) {
    return ClipScope{scope.scene_id, scope.project_id, scope.take_id, std::string(clip_id)};
}

bool has_changes(const PatchKind& kind) {
    switch (kind.kind()) {
#define VELMORA_CASE(Name, snake) \
    case PatchKind::Kind::Name:   \
        return has_changes(kind.as_##snake());
        VELMORA_CASE(Root, root)
        VELMORA_CASE(App, app)
        VELMORA_CASE(Settings, settings)
        VELMORA_CASE(Windows, windows)
        VELMORA_CASE(Activity, activity)
        VELMORA_CASE(Permissions, permissions)
        VELMORA_CASE(RecentProjects, recent_projects)
        VELMORA_CASE(Notification, notification)
        VELMORA_CASE(Recorder, recorder)
        VELMORA_CASE(Teleprompter, teleprompter)
        VELMORA_CASE(Capture, capture)
        VELMORA_CASE(Player, player)
        VELMORA_CASE(FeedbackReporting, feedback_reporting)
        VELMORA_CASE(ProjectLoadingSession, project_loading_session)
        VELMORA_CASE(Project, project)
        VELMORA_CASE(Scene, scene)
        VELMORA_CASE(Take, take)
        VELMORA_CASE(Clip, clip)
        VELMORA_CASE(Media, media)
        VELMORA_CASE(SceneTimeline, scene_timeline)
        VELMORA_CASE(SceneTimelineSegment, scene_timeline_segment)
        VELMORA_CASE(Source, source)
        VELMORA_CASE(ProjectSource, project_source)
        VELMORA_CASE(ProjectTimeline, project_timeline)
        VELMORA_CASE(ProjectBackground, project_background)
        VELMORA_CASE(Playback, playback)
        VELMORA_CASE(RenderTarget, render_target)
        VELMORA_CASE(Account, account)
#undef VELMORA_CASE
    }
    return false;
}

bool changes_project_content(const PatchKind& kind) {
    switch (kind.kind()) {
        case PatchKind::Kind::Project: {
            const ProjectPatch& p = kind.as_project();
            return p.id || p.name || p.scenes || !p.scenes_minsert.empty() ||
                   !p.scenes_mremove.empty() || p.sources || !p.sources_minsert.empty() ||
                   !p.sources_mremove.empty() || p.medias || !p.medias_minsert.empty() ||
                   !p.medias_mremove.empty() || p.timeline || p.render_target;
        }
        case PatchKind::Kind::Scene: {
            // The time of the last script change is not content.
            const ScenePatch& p = kind.as_scene();
            return p.id || p.seq || p.name || p.script || p.takes || !p.takes_minsert.empty() ||
                   !p.takes_mremove.empty() || p.timeline;
        }
        case PatchKind::Kind::Media: {
            // Where the files sit is not content.
            const MediaPatch& p = kind.as_media();
            return p.id || !p.tracks_linsert.empty() || !p.tracks_lremove.empty() ||
                   !p.tracks_lappend.empty() || p.tracks || p.status || p.source ||
                   p.project_source || p.duration || p.transcription_status || p.hidden_cursor ||
                   p.prefers_mirrored;
        }
        case PatchKind::Kind::ProjectSource: {
            // Which capture device a project source is bound to is not content.
            const ProjectSourcePatch& p = kind.as_project_source();
            return p.id || p.seq || p.name || p.kind || p.enabled ||
                   !p.preferred_source_affinities_linsert.empty() ||
                   !p.preferred_source_affinities_lremove.empty() ||
                   !p.preferred_source_affinities_lappend.empty() ||
                   p.preferred_source_affinities || p.preferred_source_configuration;
        }
        case PatchKind::Kind::Take:
        case PatchKind::Kind::Clip:
        case PatchKind::Kind::SceneTimeline:
        case PatchKind::Kind::SceneTimelineSegment:
        case PatchKind::Kind::ProjectTimeline:
        case PatchKind::Kind::ProjectBackground:
            return has_changes(kind);
        default:
            return false;
    }
}

}  // namespace velmora::store
