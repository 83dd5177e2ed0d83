#pragma once

// Asks for one capture permission by opening the system's privacy page for it. `granted` says
// that a page was opened, not that the user switched the permission on.

#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// The three page openers; each answers whether a page was opened.
struct PrivacyPageOpeners {
    bool (*screen)();
    bool (*camera)();
    bool (*microphone)();
};
PrivacyPageOpeners system_privacy_page_openers();

// Accessibility needs no page and is always granted.
task::RequestPermissionsTaskResult request_permission(task::RequestPermissionsTaskArgs which,
                                                      const PrivacyPageOpeners& openers);

runtime::Task<task::ExecutorOutcome<task::RequestPermissionsTaskResult>>
run_permission_request_task(const task::RequestPermissionsTaskArgs& args,
                            task::TaskContextPtr context);

}  // namespace velmora::tasks
