#include "tasks/request_permissions.hpp"

#include "velmora/capture/sources.hpp"

namespace velmora::tasks {

PrivacyPageOpeners system_privacy_page_openers() {
    return {capture::open_screen_capture_privacy_settings, capture::open_camera_privacy_settings,
            capture::open_microphone_privacy_settings};
}

task::RequestPermissionsTaskResult request_permission(task::RequestPermissionsTaskArgs which,
                                                      const PrivacyPageOpeners& openers) {
    task::RequestPermissionsTaskResult result;
    switch (which) {
        case task::RequestPermissionsTaskArgs::Screen:
            result.granted = openers.screen();
            break;
        case task::RequestPermissionsTaskArgs::Camera:
            result.granted = openers.camera();
            break;
        case task::RequestPermissionsTaskArgs::Microphone:
            result.granted = openers.microphone();
            break;
        case task::RequestPermissionsTaskArgs::Accessibility:
            result.granted = true;
            break;
    }
    return result;
}

runtime::Task<task::ExecutorOutcome<task::RequestPermissionsTaskResult>>
run_permission_request_task(const task::RequestPermissionsTaskArgs& args, task::TaskContextPtr) {
    co_return request_permission(args, system_privacy_page_openers());
}

}  // namespace velmora::tasks
