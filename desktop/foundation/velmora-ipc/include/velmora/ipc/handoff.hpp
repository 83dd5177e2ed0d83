#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// How long a second launch gives the running main process to take its requests.
inline constexpr std::chrono::seconds kHandOffWait{3};

// A second launch hands its project path and deep link to the running main process: connect
// to the main socket, `Register` with the channel id, one `Payload` per request (the project
// first), then wait three seconds. Succeeds only once every frame has been written; frames
// that cannot be written within the three seconds fail the hand-off.
runtime::Task<Status> forward_request_to_main_instance(IpcPortName main_socket,
                                                       std::uint32_t channel_id,
                                                       std::optional<std::string> project_path,
                                                       std::optional<std::string> deep_link);

// The whole second launch, on a single-threaded run time of its own; blocks until done.
// `ipc_directory` makes sure the per-user IPC directory exists.
Status hand_off_to_main_instance(
    const std::optional<std::string>& project_path, const std::optional<std::string>& deep_link,
    const std::function<Result<std::filesystem::path>()>& ipc_directory);

}  // namespace velmora::ipc
