#include "velmora/ipc/handoff.hpp"

#include "log.hpp"
#include "velmora/base/sign_in_token.hpp"
#include "velmora/ipc/client.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/io.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::ipc {

namespace {

runtime::Task<Status> send_request(const IpcClientSender& client, IpcExternalMessage message) {
    auto json = external_message_to_json(message);
    if (!json.ok()) co_return std::move(json).error();
    IpcServiceFrame frame = IpcServiceFrame::payload(std::move(*json));
    co_return co_await send_ipc_client_message(client, std::move(frame));
}

}  // namespace

runtime::Task<Status> forward_request_to_main_instance(IpcPortName main_socket,
                                                       std::uint32_t channel_id,
                                                       std::optional<std::string> project_path,
                                                       std::optional<std::string> deep_link) {
    log::info(log::kMain, "Connecting to main instance...");
    // Arguments of an awaited call are kept in named objects: GCC 12 may destroy temporaries
    // of a co_await expression twice.
    IpcPort port{std::move(main_socket), channel_id};
    auto client = co_await connect_external_ipc_client(std::move(port), GracePeriod{});
    if (!client.ok()) co_return std::move(client).error();

    log::info(log::kMain, "Registering secondary process...");
    IpcServiceFrame registration = IpcServiceFrame::register_channel(channel_id);
    Status sent = co_await send_ipc_client_message(*client, std::move(registration));
    if (!sent.ok()) co_return sent;
    if (project_path) {
        log::info(log::kMain, "Requesting open project: " + mask_sign_in_token(*project_path));
        IpcExternalMessage request = IpcExternalMessage::open_project(*project_path);
        sent = co_await send_request(*client, std::move(request));
        if (!sent.ok()) co_return sent;
    }
    if (deep_link) {
        log::info(log::kMain, "Requesting open deep link: " + mask_sign_in_token(*deep_link));
        IpcExternalMessage request = IpcExternalMessage::open_deep_link(*deep_link);
        sent = co_await send_request(*client, std::move(request));
        if (!sent.ok()) co_return sent;
    }

    log::info(log::kMain, "Waiting for messages to be processed...");
    // The sends only queue: success means the frames really left within the wait, not merely
    // that they were queued before the connection is dropped.
    const auto start = std::chrono::steady_clock::now();
    Status written = co_await client->wait_written(kHandOffWait);
    if (!written.ok()) co_return written.error().context("Failed to hand the requests over");
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent < kHandOffWait) co_await sleep_for(kHandOffWait - spent);
    co_return ok();
}

Status hand_off_to_main_instance(
    const std::optional<std::string>& project_path, const std::optional<std::string>& deep_link,
    const std::function<Result<std::filesystem::path>()>& ipc_directory) {
    log::info(log::kMain,
              "Secondary instance detected, sending relevant control requests to main instance...");
    if (!project_path && !deep_link) {
        log::error(log::kMain,
                   "No project path or deep link provided when processing secondary instance, "
                   "exiting.");
        return ok();
    }
    log::info(log::kMain, "Initializing IPC client with main instance...");
    auto directory = ipc_directory();
    if (!directory.ok()) return Error("unable to get ipc dir", std::move(directory).error());
    auto name = format_main_socket_name(*directory);
    if (!name.ok()) return Error("unable to get ipc address", std::move(name).error());

    log::info(log::kMain, "Initializing runtime...");
    runtime::RuntimeOptions options;
    options.current_thread = true;
    runtime::Runtime runtime(options);
    return runtime.block_on(
        forward_request_to_main_instance(std::move(*name), 0, project_path, deep_link));
}

}  // namespace velmora::ipc
