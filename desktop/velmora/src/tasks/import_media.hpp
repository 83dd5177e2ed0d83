#pragma once

// The import of one user file into a project: checked, probed and copied byte for byte to the
// target its caller chose, with progress 0, 10, 20 and then one update per half second of copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// What the import learns of a file: Video before Audio, or one Image; no duration for pictures.
struct MediaMetadata {
    std::vector<store::MediaTrack> tracks;
    std::optional<double> duration;
};

// "MediaMetadata { tracks: [Video, Audio], duration: Some(2.5) }"
std::string debug_text(const MediaMetadata& metadata);

// Pictures (jpeg, jpg, png, any case) are known by their extension and never opened; anything
// else is probed. A probe failure is returned unchanged.
Result<MediaMetadata> read_media_metadata(const std::filesystem::path& path);

// "File does not exist"
std::string file_does_not_exist_message();

// The extension after the file name's last dot, lower-cased; none for a name without a dot or
// whose only dot is its first character.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// The percentage of a copy tick: 20 to 100 as `copied` reaches `total` (100 for an empty file);
// a file that grew while it was copied never reports more than 100.
float import_copy_percentage(std::uint64_t copied, std::uint64_t total);

runtime::Task<task::ExecutorOutcome<task::ImportMediaTaskResult>> run_import_media_task(
    const task::ImportMediaTaskArgs& args, task::TaskContextPtr context);

}  // namespace velmora::tasks
