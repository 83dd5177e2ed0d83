#pragma once

// The export timeline: a project flattened for an outside editor into video and audio tracks
// whose clips carry absolute times in seconds and the file of their media. The adapter builds
// it from the resolved project timeline; the interchange writers read it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/project.hpp"

namespace velmora::export_timeline_adapter {

struct ExportClip {
    std::filesystem::path media_path;  // the copy when remapped, else the media's location
    double media_duration = 0.0;       // seconds
    double media_start = 0.0;          // in point inside the media file, seconds
    double start = 0.0;                // on the project timeline, seconds
    double end = 0.0;
    std::optional<std::string> group;  // clips sharing a group are linked
};

struct ExportVideoTrack {
    std::vector<ExportClip> clips;
};
struct ExportAudioTrack {
    std::vector<ExportClip> clips;
};

struct ExportTimeline {
    std::string name;
    std::vector<ExportVideoTrack> video_tracks;  // no content kind, then Camera, then Screen
    std::vector<ExportAudioTrack> audio_tracks;  // no content kind, then Microphone
    std::uint32_t frame_rate = 60;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct ConversionOptions {
    // Media id -> the file that stands in for the media's own location.
    std::map<std::string, std::filesystem::path> remapped_medias;
};

// `ConversionOptions { remapped_medias: {"id": "path", ...} }`.
std::string debug_text(const ConversionOptions& options);

// The project's resolved clips as export clips. Only the resolver fails (its error as it is);
// a clip, media, location or duration that is missing drops that one clip with a warning and
// the track keeps its place.
Result<ExportTimeline> convert_project_timeline(const store::Project& project,
                                                ConversionOptions options);

}  // namespace velmora::export_timeline_adapter
