#pragma once

// A still of one display or window at half its size, as an 8-bit RGB PNG, for the front end's
// source pickers. Nothing is cached: every request captures anew.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// Where the sources and their screenshots come from (the system's, or a test's).
struct ThumbnailCapture {
    std::function<Result<capture::CaptureSourceList>()> list_sources;
    std::function<Result<std::map<std::string, sample::VideoSamplePtr>>(
        const std::vector<capture::SharedCaptureSource>&, float scale)>
        screenshots;
};
ThumbnailCapture system_thumbnail_capture();

// The PNG of the source whose id is exactly `source_id`.
Result<std::vector<std::uint8_t>> make_source_thumbnail(const std::string& source_id,
                                                        const ThumbnailCapture& capture);

// The screenshot as an RGB PNG: BGRA and RGBA are read, the fourth byte dropped. A screenshot
// whose plane is missing or too short for its size fails "Unable to generate thumbnail for
// source <id>" instead of being read out of bounds.
Result<std::vector<std::uint8_t>> screenshot_png(const sample::VideoSample& screenshot,
                                                 const std::string& source_id);

runtime::Task<task::ExecutorOutcome<task::SourceThumbnailTaskResult>> run_source_thumbnail_task(
    const task::SourceThumbnailTaskArgs& args, task::TaskContextPtr context);

}  // namespace velmora::tasks
