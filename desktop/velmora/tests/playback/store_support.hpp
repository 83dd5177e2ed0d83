#pragma once

// A store for the playback service's tests: project "p" with scene "s", take "t", a
// microphone clip "mic" over media "m-mic" and one audio segment "a1" of a given length; and
// the patch records that change it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/model/json.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::playback_test {

inline store::Project golden_project() {
    const auto path = std::filesystem::path(VELMORA_SOURCE_DIR) /
                      "desktop/store/velmora-store/tests/store_model/golden/default_project.json";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto project = model::read_json<store::Project>(text, model::ReadPath::Text);
    EXPECT_TRUE(project.ok()) << project.error().message();
    store::Project p = project.value();
    p.id = "p";
    return p;
}

inline store::SceneTimelineSegment audio_segment(std::string id, double start, double duration) {
    store::SceneTimelineSegmentKind::AudioClip k;
    k.scene_id = "s";
    k.take_id = "t";
    k.clip_id = "mic";
    k.content_kind = store::AudioContentKind::Microphone;
    store::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = store::SceneTimelineSegmentKind(std::move(k));
    return s;
}

// Project "p" whose timeline lasts `duration` seconds (one audio segment from 0).
inline store::Project project_of(double duration, const std::string& location = "/rec/mic.wav") {
    store::Project p = golden_project();
    store::Take take;
    take.id = "t";
    take.clips.insert("mic", store::Clip{"mic", "m-mic", std::nullopt, 0.0, std::nullopt});
    store::Scene scene;
    scene.id = "s";
    scene.seq = store::LSeq{"a"};
    scene.takes.insert("t", std::move(take));
    auto seg = audio_segment("a1", 0.0, duration);
    scene.timeline.segments.insert(seg.id, seg);
    p.scenes.insert("s", std::move(scene));
    store::Media m;
    m.id = "m-mic";
    m.tracks = {store::MediaTrack::Audio};
    m.location = location;
    p.medias.insert("m-mic", std::move(m));
    return p;
}

inline store::Store store_with(std::optional<store::Project> project, std::uint32_t sequence = 10) {
    store::Store s = store::initial_store();
    s.patch_sequence = sequence;
    if (project) {
        const std::string id = project->id;
        s.root.projects.insert(id, std::move(*project));
    }
    return s;
}

// Segment "a1" of "p" (or of another project) to a new length: a timeline kind.
inline store::GenericPatchRecord segment_length(std::uint32_t sequence, double duration,
                                                const std::string& project = "p") {
    store::SceneTimelineSegmentPatch patch;
    patch.duration = duration;
    return {sequence,
            store::GenericPatch{patch, store::SceneTimelineSegmentScope{"s", project, "a1"}}};
}

// The project's timeline selection replaced.
inline store::GenericPatchRecord selection(std::uint32_t sequence,
                                           std::vector<store::TimelineSelection> entries) {
    store::ProjectPatch patch;
    patch.timeline_selection = std::move(entries);
    return {sequence, store::GenericPatch{patch, store::ProjectScope{"p"}}};
}

// The project's name: neither a timeline kind nor the selection.
inline store::GenericPatchRecord rename(std::uint32_t sequence, std::string name) {
    store::ProjectPatch patch;
    patch.name = std::move(name);
    return {sequence, store::GenericPatch{patch, store::ProjectScope{"p"}}};
}

// The project removed from the root.
inline store::GenericPatchRecord remove_project(std::uint32_t sequence) {
    store::RootPatch patch;
    patch.projects_mremove = {"p"};
    return {sequence, store::GenericPatch{patch, store::RootScope{}}};
}

// The project (re)inserted into the root.
inline store::GenericPatchRecord insert_project(std::uint32_t sequence, store::Project project) {
    store::RootPatch patch;
    const std::string id = project.id;
    patch.projects_minsert.insert(id, std::move(project));
    return {sequence, store::GenericPatch{patch, store::RootScope{}}};
}

}  // namespace velmora::playback_test
