#include "velmora/store/lookup.hpp"

#include <algorithm>

#include "velmora/log/log.hpp"

namespace velmora::store {

bool source_specs_contain(const SourceSpec& spec, const std::vector<SourceSpec>& specs) {
    return std::any_of(specs.begin(), specs.end(),
                       [&](const SourceSpec& other) { return other == spec; });
}

const Project* find_project(const Root& root, std::string_view project_id) {
    return root.projects.get(project_id);
}

const Scene* find_scene(const Project& project, std::string_view scene_id) {
    return project.scenes.get(scene_id);
}

const Take* find_take(const Project& project, std::string_view scene_id, std::string_view take_id) {
    const Scene* scene = find_scene(project, scene_id);
    return scene == nullptr ? nullptr : scene->takes.get(take_id);
}

const Clip* find_clip(const Project& project, std::string_view scene_id, std::string_view take_id,
                      std::string_view clip_id) {
    const Take* take = find_take(project, scene_id, take_id);
    return take == nullptr ? nullptr : take->clips.get(clip_id);
}

const Media* find_media(const Project& project, std::string_view media_id) {
    return project.medias.get(media_id);
}

const Scene* find_project_scene(const Root& root, std::string_view project_id,
                                std::string_view scene_id) {
    const Project* project = find_project(root, project_id);
    return project == nullptr ? nullptr : find_scene(*project, scene_id);
}

const Take* find_project_take(const Root& root, std::string_view project_id,
                              std::string_view scene_id, std::string_view take_id) {
    const Project* project = find_project(root, project_id);
    return project == nullptr ? nullptr : find_take(*project, scene_id, take_id);
}

const Media* find_project_media(const Root& root, std::string_view project_id,
                                std::string_view media_id) {
    const Project* project = find_project(root, project_id);
    return project == nullptr ? nullptr : find_media(*project, media_id);
}

const ProjectSource* find_project_source(const Root& root, std::string_view project_id,
                                         std::string_view project_source_id) {
    const Project* project = find_project(root, project_id);
    return project == nullptr ? nullptr : project->sources.get(project_source_id);
}

void extend_take_project_sources(const Project& project, const ::velmora::model::IdMap<Clip>& clips,
                                 std::set<std::string>& sources) {
    for (const auto& [clip_id, clip] : clips) {
        const Media* media = find_media(project, clip.media);
        if (media == nullptr) {
            log::warn("velmora_store::store::project",
                      "Clip {} is attached to a media that does not exist {}", clip.id, clip.media);
            continue;
        }
        if (media->project_source) sources.insert(*media->project_source);
    }
}

std::set<std::string> collect_take_project_sources(const Project& project,
                                                   const ::velmora::model::IdMap<Clip>& clips) {
    std::set<std::string> sources;
    extend_take_project_sources(project, clips, sources);
    return sources;
}

}  // namespace velmora::store
