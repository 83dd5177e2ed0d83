#pragma once

// A scene of hand-placed segments and its operation map, and the changes as comparable rows.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velmora/store/stamps.hpp"
#include "velmora/timeline_ops/model.hpp"

namespace velmora::timeline_ops::test {

struct Seg {
    Seg(std::string id_, Ticks start_, Ticks duration_, char kind_ = 'v', std::uint32_t track_ = 1,
        Ticks clip_start_ = 0, std::optional<Ticks> clip_duration_ = std::nullopt,
        std::optional<std::string> group_ = std::nullopt)
        : id(std::move(id_)),
          start(start_),
          duration(duration_),
          kind(kind_),
          track(track_),
          clip_start(clip_start_),
          clip_duration(clip_duration_),
          group(std::move(group_)) {}
    std::string id;
    Ticks start = 0;
    Ticks duration = 0;
    char kind = 'v';  // v video clip, a audio clip, l layout, z zoom
    std::uint32_t track = 1;
    Ticks clip_start = 0;
    std::optional<Ticks> clip_duration;
    std::optional<std::string> group;
};

class SceneFixture {
public:
    explicit SceneFixture(const std::vector<Seg>& segs) {
        scene.id = "s";
        for (const Seg& s : segs) {
            store::SceneTimelineSegment segment;
            segment.id = s.id;
            segment.group = s.group;
            switch (s.kind) {
                case 'v':
                    segment.kind = store::SceneTimelineSegmentKind::VideoClip{};
                    break;
                case 'a':
                    segment.kind = store::SceneTimelineSegmentKind::AudioClip{};
                    break;
                case 'l':
                    segment.kind = store::SceneTimelineSegmentKind::Layout{};
                    break;
                default:
                    segment.kind = store::SceneTimelineSegmentKind::ScreenZoom{};
            }
            scene.timeline.segments.insert(s.id, std::move(segment));
        }
        for (const Seg& s : segs) {
            const auto& entry = *scene.timeline.segments.find(s.id);
            TimelineOpSegment op;
            op.is_clip = s.kind == 'v' || s.kind == 'a';
            op.clip_start = s.clip_start;
            op.clip_duration = s.clip_duration;
            op.id = OpSegmentId::borrowed(entry.first);
            op.segment = &entry.second;
            op.start = s.start;
            op.duration = s.duration;
            op.track = s.track;
            map.insert(s.id, op);
        }
    }
    store::Scene scene;
    TimelineOpSegmentMap map;
    store::SeededStamps stamps{7, 1700000000.5};
};

// One change: 'C', 'U' or 'R', the id ("+" for a new one), start, duration, clip start.
struct Row {
    char kind;
    std::string id;
    Ticks start;
    Ticks duration;
    Ticks clip_start = 0;
    friend bool operator==(const Row&, const Row&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.kind << " " << r.id << " " << r.start << "+" << r.duration << " @"
              << r.clip_start;
}

inline std::vector<Row> rows(const std::vector<TimelineOpChange>& changes) {
    std::vector<Row> out;
    for (const auto& c : changes) {
        const char kind = c.kind == TimelineOpChange::Kind::Create   ? 'C'
                          : c.kind == TimelineOpChange::Kind::Update ? 'U'
                                                                     : 'R';
        const std::string id = c.segment.id.is_owned() ? "+" : std::string(c.segment.id.text());
        out.push_back({kind, id, c.segment.start, c.segment.duration, c.segment.clip_start});
    }
    return out;
}

}  // namespace velmora::timeline_ops::test
