#pragma once

// Small model types written the way the generator writes them: a field table and one call.

#include <optional>
#include <string>
#include <vector>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json::testing {

// A unit-only union tagged under `kind`.
enum class MediaTrack { Video, Audio, Image };

inline constexpr std::string_view kMediaTrackTags[] = {"Video", "Audio", "Image"};
inline constexpr Union kMediaTrackUnion{"MediaTrack", "internally tagged enum MediaTrack", "kind",
                                        kMediaTrackTags, 3};

inline bool read(Reader& r, MediaTrack& out) {
    static constexpr Variant variants[] = {
        {[](Reader& b, void* p) {
            *static_cast<MediaTrack*>(p) = MediaTrack::Video;
            return read_unit_variant(b, "unit variant MediaTrack::Video");
        }},
        {[](Reader& b, void* p) {
            *static_cast<MediaTrack*>(p) = MediaTrack::Audio;
            return read_unit_variant(b, "unit variant MediaTrack::Audio");
        }},
        {[](Reader& b, void* p) {
            *static_cast<MediaTrack*>(p) = MediaTrack::Image;
            return read_unit_variant(b, "unit variant MediaTrack::Image");
        }},
    };
    return read_union(r, kMediaTrackUnion, variants, &out);
}

inline void write(Writer& w, MediaTrack v) {
    w.begin_object();
    w.key("kind");
    w.string(kMediaTrackTags[static_cast<int>(v)]);
    w.end_object();
}

// A record of five fields, two of them optional.
struct Clip {
    std::string id;
    std::string media;
    std::optional<MediaTrack> media_track;
    double start_offset = 0;
    std::optional<double> duration;
    bool operator==(const Clip&) const = default;
};

inline constexpr Field kClipFields[] = {
    {"id", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Clip*>(p)->id); }},
    {"media", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Clip*>(p)->media); }},
    {"media_track", Presence::Optional,
     [](Reader& r, void* p) { return read(r, static_cast<Clip*>(p)->media_track); }},
    {"start_offset", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Clip*>(p)->start_offset); }},
    {"duration", Presence::Optional,
     [](Reader& r, void* p) { return read(r, static_cast<Clip*>(p)->duration); }},
};
inline constexpr Record kClipRecord{"struct Clip", "struct Clip with 5 elements", kClipFields, 5};

inline bool read(Reader& r, Clip& out) {
    return read_record(r, kClipRecord, &out);
}

inline void write(Writer& w, const Clip& c) {
    w.begin_object();
    w.key("id");
    write(w, c.id);
    w.key("media");
    write(w, c.media);
    w.key("media_track");
    write(w, c.media_track);
    w.key("start_offset");
    write(w, c.start_offset);
    w.key("duration");
    write(w, c.duration);
    w.end_object();
}

// The same record written with its keys in byte order, as a value tree lists them.
inline void write_sorted(Writer& w, const Clip& c) {
    w.begin_object();
    w.key("duration");
    write(w, c.duration);
    w.key("id");
    write(w, c.id);
    w.key("media");
    write(w, c.media);
    w.key("media_track");
    write(w, c.media_track);
    w.key("start_offset");
    write(w, c.start_offset);
    w.end_object();
}

// A union with struct variants.
struct TimelinePosition {
    enum class Kind { Relative, Absolute } kind = Kind::Relative;
    std::string scene_id;
    double scene_time = 0;
    double project_time = 0;
    bool operator==(const TimelinePosition&) const = default;
};

inline constexpr std::string_view kTimelinePositionTags[] = {"Relative", "Absolute"};
inline constexpr Union kTimelinePositionUnion{"TimelinePosition",
                                              "internally tagged enum TimelinePosition", "kind",
                                              kTimelinePositionTags, 2};
inline constexpr Field kRelativeFields[] = {
    {"scene_id", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<TimelinePosition*>(p)->scene_id); }},
    {"scene_time", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<TimelinePosition*>(p)->scene_time); }},
};
inline constexpr Record kRelativeRecord{"struct variant TimelinePosition::Relative",
                                        "struct variant TimelinePosition::Relative with 2 elements",
                                        kRelativeFields, 2};
inline constexpr Field kAbsoluteFields[] = {
    {"project_time", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<TimelinePosition*>(p)->project_time); }},
};
inline constexpr Record kAbsoluteRecord{"struct variant TimelinePosition::Absolute",
                                        "struct variant TimelinePosition::Absolute with 1 element",
                                        kAbsoluteFields, 1};

inline bool read(Reader& r, TimelinePosition& out) {
    static constexpr Variant variants[] = {
        {[](Reader& b, void* p) {
            static_cast<TimelinePosition*>(p)->kind = TimelinePosition::Kind::Relative;
            return read_record(b, kRelativeRecord, p);
        }},
        {[](Reader& b, void* p) {
            static_cast<TimelinePosition*>(p)->kind = TimelinePosition::Kind::Absolute;
            return read_record(b, kAbsoluteRecord, p);
        }},
    };
    return read_union(r, kTimelinePositionUnion, variants, &out);
}

// A record holding a union, a list and a map: the shapes nest.
struct Take {
    std::string id;
    std::int32_t count = 0;
    std::uint32_t index = 0;
    std::vector<TimelinePosition> positions;
    std::map<std::string, Clip> clips;
    bool operator==(const Take&) const = default;
};

inline constexpr Field kTakeFields[] = {
    {"id", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Take*>(p)->id); }},
    {"count", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Take*>(p)->count); }},
    {"index", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Take*>(p)->index); }},
    {"positions", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Take*>(p)->positions); }},
    {"clips", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Take*>(p)->clips); }},
};
inline constexpr Record kTakeRecord{"struct Take", "struct Take with 5 elements", kTakeFields, 5};

inline bool read(Reader& r, Take& out) {
    return read_record(r, kTakeRecord, &out);
}

}  // namespace velmora::json::testing
