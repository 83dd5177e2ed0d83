// The service role as the real executable runs it, against a scripted main side: the
// handshake, the arguments, the dispatch and the exit codes. And the relay of main messages.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "process/service/relay.hpp"
#include "service/types.hpp"
#include "support.hpp"
#include "velmora/ipc/channel.hpp"

using namespace velmora;
using namespace velmora::service;
using namespace velmora::service::testing;

namespace {

struct Outcome {
    ExitStatus status;
    std::string output;  // standard output and error of the service
    bool ready = false;
};

// Starts `velmora service --service NAME` on a bound channel, sends `frames` (nothing: the
// connection is closed before any frame) and waits for the process.
class RoleTest : public ServiceTest {
protected:
    Outcome run_service(std::string name, std::vector<ipc::IpcMainFrame> frames) {
        Outcome outcome;
        const std::string log_path = root_ + "/service.out";
        with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
            auto channel = co_await ipc::open_ipc_channel(manager);
            // The child writes its terminal output into the file.
            auto process =
                spawn_logged(log_path, {"service", "--service", name, "--ipc",
                                        ipc::format_ipc_port({manager.name(), channel->id})});
            if (!process.ok()) {
                ADD_FAILURE() << process.error().full_text();
                co_return;
            }
            (void)ipc::bind_ipc_channel_pid(manager, channel->id, process->pid());
            for (auto& frame : frames) {
                (void)co_await ipc::send_ipc_channel_message(channel->sender, std::move(frame));
            }
            // Watch for `Ready` until the process ends.
            auto end = process->watch_end();
            for (;;) {
                auto next = co_await runtime::select(end.on_recv(), channel->receiver.on_recv());
                if (next.index() == 0) break;
                auto frame = std::get<1>(std::move(next));
                if (frame && frame->kind() == ipc::IpcServiceFrame::Kind::Ready) {
                    outcome.ready = true;
                    auto exit = ipc::IpcMainFrame::exit();
                    (void)co_await ipc::send_ipc_channel_message(channel->sender, std::move(exit));
                }
                if (!frame) co_await runtime::sleep(10ms);
            }
            auto status = process->wait();
            if (status.ok()) outcome.status = *status;
        });
        outcome.output = read_output(log_path);
        return outcome;
    }

    // A main side that accepts the connection, reads a little and closes it at once.
    Outcome run_against_closing_main() {
        const std::string path = root_ + "/closing.sock";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        const std::string log_path = root_ + "/service.out";
        auto process = spawn_logged(log_path, {"service", "--service", "audio_output_detect",
                                               "--ipc", "F:::" + path + ":::5"});
        Outcome outcome;
        if (!process.ok()) return outcome;
        const int connection = ::accept(listener, nullptr, nullptr);
        char buf[64];
        (void)!::read(connection, buf, sizeof buf);
        ::close(connection);
        ::close(listener);
        auto status = process->wait();
        if (status.ok()) outcome.status = *status;
        outcome.output = read_output(log_path);
        return outcome;
    }

    static Result<ServiceProcess> spawn_logged(const std::string& log_path,
                                               const std::vector<std::string>& arguments) {
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        auto process = ServiceProcess::spawn(velmora_binary(), arguments);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(out);
        ::close(saved_out);
        ::close(saved_err);
        return process;
    }

    static std::string read_output(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

ipc::IpcMainFrame args(const char* json) {
    return ipc::IpcMainFrame::args(std::string(json));
}
ipc::IpcMainFrame payload(const char* json) {
    return ipc::IpcMainFrame::payload(std::string(json));
}

// Frames are move-only: a list of them, built by moves.
template <typename... F>
std::vector<ipc::IpcMainFrame> frames_of(F... frames) {
    std::vector<ipc::IpcMainFrame> out;
    (out.push_back(std::move(frames)), ...);
    return out;
}

struct ArgsCase {
    const char* service;
    const char* args;
    bool ready;
    int exit_code;
    const char* output;  // a part of the output
};

// The device services list the synthetic back end's devices (none), so that they start on any
// machine, with or without a sound server.
class ArgumentsTest : public RoleTest, public ::testing::WithParamInterface<ArgsCase> {
protected:
    void SetUp() override {
        RoleTest::SetUp();
        ::setenv("VELMORA_SYNTHETIC_DEVICES", write_file("devices.json", "{}").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VELMORA_SYNTHETIC_DEVICES");
        RoleTest::TearDown();
    }
};

// Field-less arguments take any object or an empty array; a service whose arguments read is
// ready before its handler runs (playback then waits for the snapshot that never comes).
TEST_P(ArgumentsTest, ReadsArgumentsThenReadiesOrFails) {
    const ArgsCase& c = GetParam();
    Outcome o = run_service(c.service, frames_of(args(c.args)));
    EXPECT_EQ(o.ready, c.ready) << o.output;
    EXPECT_EQ(o.status, (ExitStatus{false, c.exit_code})) << o.output;
    EXPECT_NE(o.output.find(c.output), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsTest,
    ::testing::Values(
        ArgsCase{"audio_output_detect", R"({"extra":1})", true, 0, "Initializing audio output"},
        ArgsCase{"audio_output_detect", "[]", true, 0, "Loading connected output devices"},
        ArgsCase{"source_detect", "{}", true, 0, "Loading connected sources"},
        ArgsCase{"audio_output_detect", "[1]", false, 1, "Service 'audio_output_detect' failed"},
        ArgsCase{"audio_output_detect", "null", false, 1, "expected struct AudioOutputDetectArgs"},
        ArgsCase{"task_worker", "{}", true, 0, ""},
        ArgsCase{"task_worker", "[1]", false, 1, "Service 'task_worker' failed"},
        ArgsCase{"playback",
                 R"({"project_id":"p","resolution":[1,2],"quality":{"kind":"Best"},)"
                 R"("win32_use_hardware_decoding":false})",
                 true, 1, "Failed to wait for store snapshot in playback service"},
        ArgsCase{"playback", R"({"project_id":"p","resolution":[1,2],"quality":{"kind":"Best"}})",
                 false, 1, "missing field `win32_use_hardware_decoding`"},
        ArgsCase{"playback", R"(["p",[1,2],{"kind":"Best"},null])", false, 1, "invalid length 4"},
        ArgsCase{"player", R"({"medias":[{"id":"m","kind":{"kind":"Audio"}}]})", false, 1,
                 "missing field `win32_use_hardware_decoding`"},
        ArgsCase{"local_capture", "{}", false, 1, "missing field `sources`"},
        ArgsCase{"Playback", "{}", false, 1, "Unknown service: Playback"}));

TEST_F(RoleTest, FirstFrameMustBeArgs) {
    Outcome o = run_service("audio_output_detect", frames_of(ipc::IpcMainFrame::exit()));
    EXPECT_FALSE(o.ready);
    EXPECT_EQ(o.status, (ExitStatus{false, 1}));
    EXPECT_NE(o.output.find("Expected arguments message"), std::string::npos) << o.output;
    EXPECT_NE(
        o.output.find("Trying to send event before analytics was initialized: service.failed"),
        std::string::npos);
}

TEST_F(RoleTest, ConnectionClosedBeforeArgumentsIsAFatalStop) {
    Outcome o = run_against_closing_main();
    EXPECT_EQ(o.status, (ExitStatus{false, 101}));
    EXPECT_NE(o.output.find("Failed to join runtime thread"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Failed to receive arguments"), std::string::npos) << o.output;
}

// The relay: `Args` again is a warning, a bad payload is skipped, a good one is forwarded in
// order, `Exit` cancels the token and ends it; the end of the connection ends it without
// cancelling; a handler that is gone ends it at the next message.
TEST(RelayTest, ForwardsPayloadsAndTurnsExitIntoCancellation) {
    using process::service_role::forward_incoming_messages;
    using Main = store::AudioOutputDetectMainMessage;
    log::LogCapture logs;
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    rt.block_on([&]() -> runtime::Task<void> {
        {
            auto frames = runtime::channel<ipc::IpcMainFrame>(8);
            auto handler = runtime::channel<Main>(4);
            runtime::CancellationToken token;
            for (auto& frame :
                 frames_of(args("{}"), payload("7"), payload(R"("RequestRescan")"),
                           ipc::IpcMainFrame::exit(), payload(R"("RequestRescan")"))) {
                (void)co_await frames.sender.send(std::move(frame));
            }
            co_await forward_incoming_messages<Main>(std::move(frames.receiver),
                                                     std::move(handler.sender), token);
            EXPECT_TRUE(token.is_cancelled());
            EXPECT_EQ(co_await handler.receiver.recv(), Main::RequestRescan);
            EXPECT_FALSE((co_await handler.receiver.recv()).has_value());
            EXPECT_TRUE(logs.contains(log::Level::Warn, "Unexpected message: Args"));
            EXPECT_TRUE(
                logs.contains(log::Level::Debug,
                              "Received exit message, sending termination signal to handler..."));
        }
        {
            auto frames = runtime::channel<ipc::IpcMainFrame>(8);
            auto handler = runtime::channel<SourceDetectMainMessage>(4);
            runtime::CancellationToken token;
            auto any = payload(R"("Any")");
            (void)co_await frames.sender.send(std::move(any));
            frames.sender.reset();
            co_await forward_incoming_messages<SourceDetectMainMessage>(
                std::move(frames.receiver), std::move(handler.sender), token);
            EXPECT_FALSE(token.is_cancelled());
            EXPECT_TRUE(logs.contains(log::Level::Error, "Incoming IPC channel closed"));
            EXPECT_TRUE(logs.contains(log::Level::Error,
                                      "Failed to deserialize incoming message: unknown variant "
                                      "`Any`, there are no variants"));
        }
        {
            auto frames = runtime::channel<ipc::IpcMainFrame>(8);
            auto handler = runtime::channel<Main>(4);
            handler.receiver.reset();
            runtime::CancellationToken token;
            auto rescan = payload(R"("RequestRescan")");
            (void)co_await frames.sender.send(std::move(rescan));
            co_await forward_incoming_messages<Main>(std::move(frames.receiver),
                                                     std::move(handler.sender), token);
            EXPECT_FALSE(token.is_cancelled());
            EXPECT_TRUE(logs.contains(log::Level::Error,
                                      "Failed to forward incoming message: channel closed"));
        }
    }());
    bool skipped = false;
    for (const auto& line : logs.lines()) {
        skipped |= line.message.starts_with("Failed to deserialize incoming message: invalid type");
    }
    EXPECT_TRUE(skipped);
}

}  // namespace
