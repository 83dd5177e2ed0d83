// Permission, sign-in, deep-link, folder and update requests: each hands its payload, unchanged,
// to one application actor. Checking the token, the address or the path is the actor's work.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"

namespace velmora::command_actor {

Task<Status> handle_screen_permission_request(permission_actor::PermissionActorHandle permission) {
    return permission.run_request_permissions_task(task::RequestPermissionsTaskArgs::Screen);
}
Task<Status> handle_microphone_permission_request(
    permission_actor::PermissionActorHandle permission) {
    return permission.run_request_permissions_task(task::RequestPermissionsTaskArgs::Microphone);
}
Task<Status> handle_account_authorize_request(account_actor::AccountActorHandle account,
                                              std::string token) {
    return account.authorize(std::move(token));
}
Task<Status> handle_deep_link_open_request(deep_link_actor::DeepLinkActorHandle deep_link,
                                           std::string url) {
    return deep_link.open_deep_link(std::move(url));
}
Task<Status> handle_open_folder_request(launcher_actor::LauncherHandle launcher, std::string path) {
    return launcher.open_folder(std::filesystem::path(std::move(path)));
}
Task<Status> handle_open_file_in_folder_request(launcher_actor::LauncherHandle launcher,
                                                std::string path) {
    return launcher.reveal_file_in_folder(std::filesystem::path(std::move(path)));
}
Task<Status> handle_check_for_updates_request(update_actor::UpdateActorHandle update) {
    return update.check_for_updates(true);
}
Task<Status> handle_update_request(update_actor::UpdateActorHandle update) {
    return update.request_update_page();
}

}  // namespace velmora::command_actor
