#pragma once
// Small timelines for the editing tests: project "p" with scenes "A" (key "H") and "B" (key
// "O"), segments placed by hand, and the command texts and spans the tests compare.

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace velmora::reducer::testing {

struct Seg {
    const char* scene;
    const char* id;
    double start;
    double duration;
    char kind;  // v video clip, a audio clip, l layout
    const char* group = nullptr;
    const char* clip = "c";
};

// The small root's scene "s" is gone; its take "t" (clip "c" of media "m", 20 s) lives in "A".
inline Root timeline_root(std::initializer_list<Seg> segs) {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    Take take = *p.scenes.get("s")->takes.get("t");
    p.scenes.clear();
    for (const auto& [id, key] : {std::pair{"A", "H"}, std::pair{"B", "O"}}) {
        Scene scene;
        scene.id = id;
        scene.seq = LSeq{key};
        p.scenes.insert(id, scene);
    }
    p.scenes.get("A")->takes.insert("t", take);
    p.medias.get("m")->duration = 20;
    for (const Seg& s : segs) {
        SceneTimelineSegment segment;
        segment.id = s.id;
        segment.start = s.start;
        segment.duration = s.duration;
        if (s.group) segment.group = s.group;
        if (s.kind == 'v')
            segment.kind =
                SceneTimelineSegmentKind::make_video_clip({"A", "t", s.clip, 0, {}, {}, {}});
        else if (s.kind == 'a')
            segment.kind = SceneTimelineSegmentKind::make_audio_clip(
                {"A", "t", s.clip, 0, {}, {}, {}, {}, {}});
        else
            segment.kind = SceneTimelineSegmentKind::make_layout({});
        p.scenes.get(s.scene)->timeline.segments.insert(s.id, segment);
    }
    return root;
}

inline std::string entries(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::string out = "[";
    for (const auto& [scene, segment] : list) {
        if (out.size() > 1) out += ",";
        out += R"({"scene_id":")" + std::string(scene) + R"(","segment_id":")" + segment + "\"}";
    }
    return out + "]";
}
inline std::string in_project(const std::string& kind_fields) {
    return R"({"kind":{"kind":)" + kind_fields +
           R"(},"scope":{"kind":"Project","project_id":"p"}})";
}
inline std::string absolute(double time) {
    return fmt::format(R"({{"kind":"Absolute","project_time":{}}})", time);
}
inline std::string range(double start, double end) {
    return fmt::format(R"({{"start":{},"end":{},"source":null}})", absolute(start), absolute(end));
}

inline const SceneTimelineSegment* segment(const Root& root, const char* scene, const char* id) {
    return root.projects.get("p")->scenes.get(scene)->timeline.segments.get(id);
}

// "start+duration" of a scene's segments in start order.
inline std::vector<std::string> spans(const Root& root, const char* scene) {
    std::vector<std::pair<double, double>> all;
    for (const auto& [id, s] : root.projects.get("p")->scenes.get(scene)->timeline.segments)
        all.emplace_back(s.start, s.duration);
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const auto& [start, duration] : all) out.push_back(fmt::format("{}+{}", start, duration));
    return out;
}

}  // namespace velmora::reducer::testing
