// Service handles with real children: the real `velmora service` and the scripted fake.
#include <stdlib.h>

#include <fstream>
#include <thread>
#include <vector>

#include "service/types.hpp"
#include "support.hpp"

using namespace velmora;
using namespace velmora::service;
using namespace velmora::service::testing;

namespace {

using Detect = ServiceHandle<AudioOutputDetectDefinition>;
using log::Level;

// The fake speaks the audio-output-detect messages (its good payload is an empty device list).
class HandleTest : public ServiceTest {
protected:
    void use_fake(const char* mode) {
        ::setenv("VELMORA_FAKE_SERVICE", mode, 1);
        set_service_executable(fake_service_binary());
    }
    // Runs `body` with a handle of the fake in `mode`.
    template <typename F>
    void with_fake(const char* mode, F body) {
        use_fake(mode);
        with_manager([&body](ipc::IpcManager manager) -> runtime::Task<void> {
            auto handle = co_await Detect::spawn(manager, {});
            if (!handle.ok()) {
                ADD_FAILURE() << handle.error().full_text();
                co_return;
            }
            co_await body(*handle);
        });
    }
    bool logged(Level level, const std::string& pid_text, const std::string& text) {
        return logs_.contains(level,
                              "service_handle: [name=audio_output_detect, pid=" + pid_text + text);
    }
};

// The whole life of a real service: arguments first, `Starting` until `Ready` is seen, messages
// both ways, and a drop that ends it cleanly.
TEST_F(HandleTest, RealServiceRunsAndEndsWhenDropped) {
    const std::string devices = write_file(
        "devices.json", R"({"output_devices":[{"id":"A","name":"A","is_default":true}]})");
    ::setenv("VELMORA_SYNTHETIC_DEVICES", devices.c_str(), 1);
    set_service_executable(velmora_binary());
    with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
        auto spawned = co_await Detect::spawn(manager, {});
        EXPECT_TRUE(spawned.ok());
        if (!spawned.ok()) co_return;
        auto handle = std::make_unique<Detect>(std::move(*spawned));
        EXPECT_EQ((co_await handle->status()).kind, ServiceState::Kind::Starting);
        auto messages = co_await handle->take_receiver();
        EXPECT_TRUE(messages.ok());
        auto again = co_await handle->take_receiver();
        EXPECT_FALSE(again.ok());
        if (!again.ok()) {
            EXPECT_TRUE(again.error().message().ends_with("] service receiver is not available"));
        }
        // Sent while still starting: queued behind `Args`.
        EXPECT_TRUE(
            (co_await handle->send(store::AudioOutputDetectMainMessage::RequestRescan)).ok());

        auto first = co_await messages->recv();
        EXPECT_TRUE(first.has_value());
        if (first) {
            EXPECT_EQ(to_json_text(*first),
                      R"({"OutputDevicesUpdated":[{"id":"A","is_default":true,"name":"A"}]})");
        }
        EXPECT_EQ((co_await handle->status()).kind, ServiceState::Kind::Ready);

        const std::string pid = std::to_string(handle->pid());
        auto state = handle->watch_state();
        handle.reset();
        // Nothing changed, so the rescans sent nothing more; the queue ends after the end.
        EXPECT_FALSE((co_await messages->recv()).has_value());
        const ServiceState end = co_await wait_exited(state);
        EXPECT_EQ(end, ServiceState::exited(true, true));
        EXPECT_TRUE(logs_.contains(Level::Debug, "service_handle: [name=audio_output_detect, pid=" +
                                                     pid + "] service is ready"));
        for (const auto& line : logs_.lines()) {
            if (line.target == kHandleTarget) {
                EXPECT_NE(line.level, Level::Error) << line.message;
            }
        }
    });
}

// A service deaf to `Exit`: the dropped handle's task gives up after 3 seconds and the pump
// kills it; the end counts as asked for.
TEST_F(HandleTest, DeafServiceIsKilledAfterTheDropDeadline) {
    use_fake("deaf");
    with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
        auto spawned = co_await Detect::spawn(manager, {});
        if (!spawned.ok()) {
            ADD_FAILURE() << spawned.error().full_text();
            co_return;
        }
        auto handle = std::make_unique<Detect>(std::move(*spawned));
        auto state = handle->watch_state();
        const std::string pid = std::to_string(handle->pid());
        while ((co_await handle->status()).kind != ServiceState::Kind::Ready) {
            co_await runtime::sleep(10ms);
        }
        const auto dropped = std::chrono::steady_clock::now();
        handle.reset();
        const ServiceState end = co_await wait_exited(state);
        EXPECT_GE(std::chrono::steady_clock::now() - dropped, 3s);
        EXPECT_EQ(end, ServiceState::exited(false, true));
        EXPECT_FALSE(end.is_crash());
        EXPECT_TRUE(
            logged(Level::Error, pid, "] service didn't terminate in time, killing it forcefully"));
        EXPECT_TRUE(logged(Level::Warn, pid, "] termination timed out"));
        EXPECT_TRUE(logged(Level::Error, pid, "] service exited with status: signal: 9 (SIGKILL)"));
    });
}

// A service that ends on its own with a failure: a crash (nobody asked), recorded before the
// owner's receiver ends; sends then fail.
TEST_F(HandleTest, CrashIsRecordedBeforeTheReceiverEnds) {
    with_fake("crash", [&](Detect& handle) -> runtime::Task<void> {
        auto messages = co_await handle.take_receiver();
        EXPECT_FALSE((co_await messages->recv()).has_value());
        const ServiceState end = co_await handle.status();
        EXPECT_TRUE(end.is_crash());
        EXPECT_TRUE(logged(Level::Error, std::to_string(handle.pid()),
                           "] service exited with status: exit code: 3"));
        Status sent = co_await handle.send(store::AudioOutputDetectMainMessage::RequestRescan);
        EXPECT_FALSE(sent.ok());
        if (!sent.ok()) {
            EXPECT_TRUE(sent.error().message().ends_with("] service is already terminated"));
        }
        auto taken = co_await handle.take_receiver();
        EXPECT_FALSE(taken.ok());
    });
}

// Never ready: stays `Starting`, still takes messages and ends on `terminate`.
TEST_F(HandleTest, ServiceThatNeverReportsReadyCanBeTerminated) {
    with_fake("never_ready", [&](Detect& handle) -> runtime::Task<void> {
        co_await runtime::sleep(200ms);
        EXPECT_EQ((co_await handle.status()).kind, ServiceState::Kind::Starting);
        EXPECT_TRUE(
            (co_await handle.send(store::AudioOutputDetectMainMessage::RequestRescan)).ok());
        co_await handle.terminate(2s);
        EXPECT_EQ(co_await handle.status(), ServiceState::exited(true, true));
    });
}

// Bad payloads are logged and skipped, a second `Register` is only a warning; the good
// payload after them still arrives.
TEST_F(HandleTest, BadPayloadAndSecondRegisterAreSkipped) {
    with_fake("bad_payload", [&](Detect& handle) -> runtime::Task<void> {
        auto messages = co_await handle.take_receiver();
        auto good = co_await messages->recv();
        EXPECT_TRUE(good.has_value());
        const std::string pid = std::to_string(handle.pid());
        EXPECT_TRUE(logged(Level::Warn, pid, "] unexpected message: Register"));
        bool bad_logged = false;
        for (const auto& line : logs_.lines()) {
            bad_logged |=
                line.message.starts_with("service_handle: [name=audio_output_detect, pid=" + pid +
                                         "] failed to deserialize incoming ipc message: ");
        }
        EXPECT_TRUE(bad_logged);
    });
}

// A service that closed its channel but never exits is still killed at the deadline, also
// when the pump has already left its loop (here: the owner dropped its receiver and a message
// came).
class StuckServiceTest : public HandleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StuckServiceTest, IsStillKilledAtTheDeadline) {
    use_fake(GetParam());
    const bool drop_receiver = std::string(GetParam()) == "deaf";
    with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
        auto handle = co_await Detect::spawn(manager, {});
        if (!handle.ok()) {
            ADD_FAILURE() << handle.error().full_text();
            co_return;
        }
        while ((co_await handle->status()).kind != ServiceState::Kind::Ready) {
            co_await runtime::sleep(10ms);
        }
        if (drop_receiver) {
            (void)co_await handle->take_receiver();  // dropped at once
            (void)co_await handle->send(store::AudioOutputDetectMainMessage::RequestRescan);
        }
        co_await runtime::sleep(100ms);
        co_await handle->terminate(300ms);
        auto state = handle->watch_state();
        EXPECT_EQ(co_await wait_exited(state), ServiceState::exited(false, true));
        const std::string pid = std::to_string(handle->pid());
        EXPECT_TRUE(logged(Level::Warn, pid, "] termination timed out"));
        if (drop_receiver) {
            EXPECT_TRUE(logged(Level::Error, pid,
                               "] failed to send incoming message to service: channel closed"));
        }
    });
}
INSTANTIATE_TEST_SUITE_P(ClosedOrLeftLoop, StuckServiceTest, ::testing::Values("closed", "deaf"));

// Another process registering with the channel id is refused; the service itself gets through.
TEST_F(HandleTest, ForeignRegisterIsRefused) {
    with_fake("foreign", [&](Detect& handle) -> runtime::Task<void> {
        auto messages = co_await handle.take_receiver();
        EXPECT_TRUE(
            (co_await handle.send(store::AudioOutputDetectMainMessage::RequestRescan)).ok());
        EXPECT_TRUE((co_await messages->recv()).has_value());  // the echo: the service is through
        bool refused = false;
        const std::string expected =
            "There was an error with an IPC connection: IPC channel with ID " +
            std::to_string(handle.channel_id()) + " belongs to pid " +
            std::to_string(handle.pid()) + ", refused a connection from pid ";
        for (const auto& line : logs_.lines()) refused |= line.message.starts_with(expected);
        EXPECT_TRUE(refused);
    });
}

TEST_F(HandleTest, SpawnFailureLeavesNothingBehind) {
    set_service_executable(root_ + "/missing");
    with_manager([&](ipc::IpcManager manager) -> runtime::Task<void> {
        auto handle = co_await Detect::spawn(manager, {});
        EXPECT_FALSE(handle.ok());
    });
}

TEST(ExitStatusTest, Texts) {
    EXPECT_EQ((ExitStatus{false, 0}).text(), "exit code: 0");
    EXPECT_EQ((ExitStatus{false, 3}).text(), "exit code: 3");
    EXPECT_EQ((ExitStatus{true, 9}).text(), "signal: 9 (SIGKILL)");
    EXPECT_EQ((ExitStatus{true, 11}).text(), "signal: 11 (SIGSEGV)");
    EXPECT_TRUE((ExitStatus{false, 0}).success());
    EXPECT_FALSE((ExitStatus{true, 0}).success());
}

}  // namespace

namespace {

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t child;
        while (in >> child) out.push_back(child);
    }
    return out;
}

// Running, or at least not yet a zombie or gone.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// A child that runs the service role (it has replaced the forked image) and holds a socket,
// which it opens only after it has set itself up to die with its parent.
bool is_connected_service(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(dir + "/cmdline");
    std::string argv0, argv1;
    if (!std::getline(cmdline, argv0, '\0') || !std::getline(cmdline, argv1, '\0') ||
        argv1 != "service") {
        return false;
    }
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(dir + "/fd", ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:")) return true;
    }
    return false;
}

// A main process killed outright takes its services with it, even one that never reads its
// connection.
TEST_F(HandleTest, ServicesDieWithTheProcessThatStartedThem) {
    const std::string devices = write_file("devices.json", "{}");
    ::setenv("VELMORA_SYNTHETIC_DEVICES", devices.c_str(), 1);
    ::setenv("TMPDIR", root_.c_str(), 1);  // the killed probe leaves its socket directory here
    auto probe = ServiceProcess::spawn(
        std::filesystem::path(VELMORA_BIN_DIR) / "velmora-dev",
        {"service-probe", "--service", "source_detect", "--wait-ms", "20000"});
    ASSERT_TRUE(probe.ok()) << probe.error().full_text();
    std::vector<pid_t> services;
    for (int i = 0; i < 2000 && services.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        services = children_of(probe->pid());
    }
    ASSERT_EQ(services.size(), 1u);
    // Only a child that has become the service and connected back has asked to die with its
    // parent; a fixed pause is not enough on a loaded machine.
    bool connected = false;
    for (int i = 0; i < 2000 && !connected; ++i) {
        connected = is_connected_service(services[0]);
        if (!connected) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(probe->kill().ok());
    (void)probe->wait();
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = !alive(services[0]);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
