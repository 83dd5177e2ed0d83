// A scripted service process for the handle tests: `fake-service service --service NAME --ipc
// ADDRESS`, its behaviour chosen by VELMORA_FAKE_SERVICE:
//   obedient      registers, reads Args, Ready, echoes each payload back, ends on Exit (0)
//   deaf          the same, but ignores Exit and never ends by itself
//   crash         Ready, then ends with exit code 3
//   never_ready   registers and reads Args, never Ready; ends on Exit
//   bad_payload   Ready, a payload that is no service message, a second Register, then one
//                 good payload; ends on Exit
//   closed        Ready, then closes its connection and stays alive
//   foreign       a child of its own first registers with the channel id (refused: another
//                 pid), then it registers itself and behaves as obedient
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "velmora/ipc/client.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr const char* kGood = R"({"OutputDevicesUpdated":[]})";
// The run time goes (closing the connection), the process stays.
constexpr int kCloseAndStay = 99;

runtime::Task<Status> send(const ipc::IpcClientSender& sender, ipc::IpcServiceFrame frame) {
    return ipc::send_ipc_client_message(sender, std::move(frame));
}

// Registers with `id` from a process of its own and waits until the manager closes it.
void register_from_child(const ipc::IpcPort& port) {
    const pid_t child = ::fork();
    if (child == 0) {
        runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
        rt.block_on([](ipc::IpcPort port) -> runtime::Task<void> {
            auto client = co_await ipc::connect_ipc_client(port, {});
            if (!client.ok()) co_return;
            auto frame = ipc::IpcServiceFrame::register_channel(port.id);
            (void)co_await send(client->sender, std::move(frame));
            (void)co_await client->incoming.recv();  // ends when refused
        }(port));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

runtime::Task<int> run(ipc::IpcPort port, std::string mode) {
    if (mode == "foreign") register_from_child(port);
    auto client = co_await ipc::connect_ipc_client(port, 1s);
    if (!client.ok()) co_return 10;
    auto reg = ipc::IpcServiceFrame::register_channel(port.id);
    (void)co_await send(client->sender, std::move(reg));
    auto args = co_await client->incoming.recv();
    if (!args || args->kind() != ipc::IpcMainFrame::Kind::Args) co_return 11;

    if (mode != "never_ready") {
        auto ready = ipc::IpcServiceFrame::ready();
        (void)co_await send(client->sender, std::move(ready));
    }
    if (mode == "crash") co_return 3;
    if (mode == "closed") {
        (void)co_await client->sender.wait_written(1s);
        co_return kCloseAndStay;
    }
    if (mode == "bad_payload") {
        auto bad = ipc::IpcServiceFrame::payload(std::string(R"({"Nope":1})"));
        (void)co_await send(client->sender, std::move(bad));
        auto again = ipc::IpcServiceFrame::register_channel(port.id);
        (void)co_await send(client->sender, std::move(again));
        auto good = ipc::IpcServiceFrame::payload(std::string(kGood));
        (void)co_await send(client->sender, std::move(good));
    }
    for (;;) {
        auto frame = co_await client->incoming.recv();
        if (!frame) co_return 0;
        if (frame->kind() == ipc::IpcMainFrame::Kind::Exit) {
            if (mode == "deaf") continue;
            co_return 0;
        }
        if (frame->kind() == ipc::IpcMainFrame::Kind::Payload) {
            auto echo = ipc::IpcServiceFrame::payload(std::string(kGood));
            (void)co_await send(client->sender, std::move(echo));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--ipc") == 0) address = argv[i + 1];
    }
    auto port = ipc::parse_ipc_port(address);
    if (!port.ok()) return 12;
    const char* mode = std::getenv("VELMORA_FAKE_SERVICE");
    int code;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
        code = rt.block_on(run(*port, mode ? mode : "obedient"));
        if (code == 0) std::this_thread::sleep_for(100ms);  // let the last frames go out
    }
    while (code == kCloseAndStay) std::this_thread::sleep_for(1s);
    return code;
}
