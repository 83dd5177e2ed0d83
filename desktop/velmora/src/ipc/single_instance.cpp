#include "ipc/single_instance.hpp"

#include "paths/paths.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/ipc/handoff.hpp"
#include "velmora/log/log.hpp"

namespace velmora::app_ipc {

namespace {
constexpr std::string_view kTarget = "velmora::process::main";
constexpr int kLockFailedExitCode = 2;
constexpr int kHandOffFailedExitCode = 3;
}  // namespace

Result<SingleInstance> claim_single_instance(const std::optional<std::string>& project_path,
                                             const std::optional<std::string>& deep_link) {
    const std::string name =
        "velmora-single-instance-" +
        std::string(execution_scope::to_text(execution_scope::current_execution_scope()));
    auto lock = named_lock::create_named_lock(name, false);
    if (!lock.ok()) {
        return Error("Failed to create named single-instance main lock", lock.error().to_error());
    }
    auto guard = named_lock::try_lock_named_lock(lock.value());
    if (guard.ok()) return SingleInstance{std::move(guard).value(), std::nullopt};

    if (guard.error().kind() != named_lock::NamedLockErrorKind::WouldBlock) {
        log::error(kTarget, "Failed to lock named lock: {}", guard.error().kind_name());
        return SingleInstance{std::nullopt, kLockFailedExitCode};
    }
    Status handed = ipc::hand_off_to_main_instance(project_path, deep_link, paths::ipc_directory);
    if (!handed.ok()) {
        log::error(kTarget, "Failed to send control requests to main instance: {}",
                   handed.error().full_text());
        return SingleInstance{std::nullopt, kHandOffFailedExitCode};
    }
    return SingleInstance{std::nullopt, 0};
}

}  // namespace velmora::app_ipc
