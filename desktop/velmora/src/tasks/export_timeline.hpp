#pragma once

// The "export_timeline" task: a new folder named after the project holding copies of the media
// the timeline shows (in "medias") and "project.xml", the timeline as an XMEML document.

#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// Never looks at the cancellation token; progress is a fraction: up to 0.5 while copying, then
// 0.8 once the model is built.
runtime::Task<task::ExecutorOutcome<task::ExportTimelineTaskResult>> run_export_timeline_task(
    const task::ExportTimelineTaskArgs& args, task::TaskContextPtr context);

}  // namespace velmora::tasks
