#pragma once

// Look-ups over model values that several subsystems share.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/store/model/project.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/model/sources.hpp"

namespace velmora::store {

// Whether `specs` holds a spec equal to `spec`: the same source and equal configurations (a
// NaN frame rate equals nothing, so such a spec is never found).
bool source_specs_contain(const SourceSpec& spec, const std::vector<SourceSpec>& specs);

// Records along a path of ids. Each returns the record inside the given structure, or null when
// any level of the path is missing; ids match only byte for byte.
const Project* find_project(const Root& root, std::string_view project_id);
const Scene* find_scene(const Project& project, std::string_view scene_id);
const Take* find_take(const Project& project, std::string_view scene_id, std::string_view take_id);
const Clip* find_clip(const Project& project, std::string_view scene_id, std::string_view take_id,
                      std::string_view clip_id);
const Media* find_media(const Project& project, std::string_view media_id);
const Scene* find_project_scene(const Root& root, std::string_view project_id,
                                std::string_view scene_id);
const Take* find_project_take(const Root& root, std::string_view project_id,
                              std::string_view scene_id, std::string_view take_id);
const Media* find_project_media(const Root& root, std::string_view project_id,
                                std::string_view media_id);
const ProjectSource* find_project_source(const Root& root, std::string_view project_id,
                                         std::string_view project_source_id);

// The distinct `project_source` ids of the medias that `clips` use. A clip whose media is
// missing is logged (warning) and adds nothing; a media without a project source adds nothing.
std::set<std::string> collect_take_project_sources(const Project& project,
                                                   const ::velmora::model::IdMap<Clip>& clips);
void extend_take_project_sources(const Project& project, const ::velmora::model::IdMap<Clip>& clips,
                                 std::set<std::string>& sources);

}  // namespace velmora::store
