#pragma once

// The "dev_export_render_timeline" task: a project's render timeline written as one
// pretty-printed JSON document, for developers.

#include <string>

#include "velmora/base/result.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// The document: two-space indentation, keys in declaration order, floats with a fractional
// part, no final newline.
std::string render_timeline_document(const render::RenderTimeline& timeline);

runtime::Task<task::ExecutorOutcome<task::DevExportRenderTimelineTaskResult>>
run_dev_export_render_timeline_task(const task::DevExportRenderTimelineTaskArgs& args,
                                    task::TaskContextPtr context);

}  // namespace velmora::tasks
