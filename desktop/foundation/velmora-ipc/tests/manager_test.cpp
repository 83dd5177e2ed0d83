#include "velmora/ipc/manager.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <string>

#include "velmora/ipc/client.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/ipc/handoff.hpp"
#include "velmora/ipc/io.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace velmora::ipc;
using namespace std::chrono_literals;

namespace {

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vipc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        name_ = IpcPortName::file_path(root_ + "/main.sock");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    template <typename F>
    void run(F body) {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 3});
        rt.block_on(body());
    }

    std::string root_;
    IpcPortName name_;
};

std::string payload_text(const IpcServiceFrame& frame) {
    return std::string(frame.json());
}

TEST_F(ManagerTest, RelaysEnvelopesBetweenChannelsAndTheirServices) {
    run([&]() -> runtime::Task<void> {
        auto manager = co_await start_ipc_manager_on(name_);
        if (!manager.ok()) {
            ADD_FAILURE() << manager.error().full_text();
            co_return;
        }
        auto one = co_await open_ipc_channel(*manager);
        auto two = co_await open_ipc_channel(*manager);
        EXPECT_NE(one->id, 0u);
        EXPECT_NE(two->id, 0u);
        EXPECT_NE(one->id, two->id);
        // The clients are this process.
        EXPECT_TRUE(bind_ipc_channel_pid(*manager, one->id, ::getpid()).ok());
        EXPECT_TRUE(bind_ipc_channel_pid(*manager, two->id, ::getpid()).ok());

        // Main → service before the service is even connected: the queue holds it.
        Status queued =
            co_await send_ipc_channel_message(two->sender, IpcMainFrame::args(R"({"n":2})"));
        EXPECT_TRUE(queued.ok());

        const IpcPort client_two_port{name_, two->id};
        auto client_two = co_await connect_ipc_client(client_two_port, 1s);
        const IpcPort client_one_port{name_, one->id};
        auto client_one = co_await connect_ipc_client(client_one_port, 1s);
        EXPECT_TRUE(client_one.ok() && client_two.ok());
        (void)co_await send_ipc_client_message(client_one->sender,
                                               IpcServiceFrame::register_channel(one->id));
        (void)co_await send_ipc_client_message(client_two->sender,
                                               IpcServiceFrame::register_channel(two->id));
        (void)co_await send_ipc_client_message(client_one->sender, IpcServiceFrame::ready());
        (void)co_await send_ipc_client_message(client_one->sender,
                                               IpcServiceFrame::payload(R"({"from":1})"));
        (void)co_await send_ipc_client_message(client_two->sender,
                                               IpcServiceFrame::payload(R"({"from":2})"));
        (void)co_await send_ipc_channel_message(one->sender, IpcMainFrame::payload("[1]"));
        (void)co_await send_ipc_channel_message(one->sender, IpcMainFrame::exit());

        auto args = co_await client_two->incoming.recv();
        EXPECT_EQ(args, IpcMainFrame::args(R"({"n":2})"));
        auto p1 = co_await client_one->incoming.recv();
        EXPECT_EQ(p1, IpcMainFrame::payload("[1]"));
        auto e1 = co_await client_one->incoming.recv();
        EXPECT_EQ(e1, IpcMainFrame::exit());

        auto ready = co_await one->receiver.recv();
        EXPECT_TRUE(ready && ready->kind() == IpcServiceFrame::Kind::Ready);
        auto from1 = co_await one->receiver.recv();
        EXPECT_TRUE(from1 && payload_text(*from1) == R"({"from":1})");
        auto from2 = co_await two->receiver.recv();
        EXPECT_TRUE(from2 && payload_text(*from2) == R"({"from":2})");

        // The service goes away: sends to its channel fail once the connection has ended.
        client_one.value().incoming.reset();
        { IpcClient gone = std::move(*client_one); }
        Status closed;
        for (int i = 0; i < 200; ++i) {
            closed = co_await send_ipc_channel_message(one->sender, IpcMainFrame::payload("0"));
            if (!closed.ok()) break;
            co_await sleep_for(10ms);
        }
        EXPECT_FALSE(closed.ok());
        if (!closed.ok()) {
            EXPECT_EQ(closed.error().message(), "Failed to send IPC message: channel closed");
        }
    });
}

TEST_F(ManagerTest, RefusedRegistrationsEndOnlyTheirConnection) {
    run([&]() -> runtime::Task<void> {
        auto manager = co_await start_ipc_manager_on(name_);
        EXPECT_TRUE(manager.ok());
        auto channel = co_await open_ipc_channel(*manager);
        EXPECT_TRUE(bind_ipc_channel_pid(*manager, channel->id, ::getpid()).ok());

        // First frame not Register, and a channel never opened: both connections are closed.
        const IpcPort not_register_port{name_, 0};
        auto not_register = co_await connect_ipc_client(not_register_port, {});
        (void)co_await send_ipc_client_message(not_register->sender, IpcServiceFrame::ready());
        EXPECT_FALSE((co_await not_register->incoming.recv()).has_value());
        const std::uint32_t never_opened = channel->id == 7 ? 8 : 7;
        const IpcPort unknown_port{name_, never_opened};
        auto unknown = co_await connect_ipc_client(unknown_port, {});
        (void)co_await send_ipc_client_message(unknown->sender,
                                               IpcServiceFrame::register_channel(never_opened));
        EXPECT_FALSE((co_await unknown->incoming.recv()).has_value());

        // The same id twice: the second is refused, the first keeps working.
        const IpcPort first_port{name_, channel->id};
        auto first = co_await connect_ipc_client(first_port, {});
        (void)co_await send_ipc_client_message(first->sender,
                                               IpcServiceFrame::register_channel(channel->id));
        auto ready = (co_await send_ipc_client_message(first->sender, IpcServiceFrame::ready()));
        EXPECT_TRUE(ready.ok());
        EXPECT_TRUE((co_await channel->receiver.recv()).has_value());
        const IpcPort second_port{name_, channel->id};
        auto second = co_await connect_ipc_client(second_port, {});
        (void)co_await send_ipc_client_message(second->sender,
                                               IpcServiceFrame::register_channel(channel->id));
        EXPECT_FALSE((co_await second->incoming.recv()).has_value());
        (void)co_await send_ipc_channel_message(channel->sender, IpcMainFrame::exit());
        EXPECT_EQ(co_await first->incoming.recv(), IpcMainFrame::exit());
    });
}

// A channel belongs to the process it was bound to: a registration from another pid is refused
// (also one that came before the binding and waited for it), the bound process gets through,
// and a released channel refuses whoever still waits.
TEST_F(ManagerTest, ChannelsAcceptOnlyTheirBoundProcess) {
    run([&]() -> runtime::Task<void> {
        auto manager = co_await start_ipc_manager_on(name_);
        EXPECT_TRUE(manager.ok());
        auto channel = co_await open_ipc_channel(*manager);
        auto released = co_await open_ipc_channel(*manager);
        std::uint32_t unknown = 7;
        while (unknown == channel->id || unknown == released->id) ++unknown;
        EXPECT_FALSE(bind_ipc_channel_pid(*manager, unknown, 1).ok());

        // Registered before the binding: waits, then is refused (this process is not pid 1).
        const IpcPort port{name_, channel->id};
        auto early = co_await connect_ipc_client(port, {});
        (void)co_await send_ipc_client_message(early->sender,
                                               IpcServiceFrame::register_channel(channel->id));
        co_await sleep_for(50ms);
        EXPECT_TRUE(bind_ipc_channel_pid(*manager, channel->id, 1).ok());
        EXPECT_FALSE((co_await early->incoming.recv()).has_value());

        // Bound to this process: accepted.
        EXPECT_TRUE(bind_ipc_channel_pid(*manager, channel->id, ::getpid()).ok());
        auto own = co_await connect_ipc_client(port, {});
        (void)co_await send_ipc_client_message(own->sender,
                                               IpcServiceFrame::register_channel(channel->id));
        (void)co_await send_ipc_channel_message(channel->sender, IpcMainFrame::exit());
        EXPECT_EQ(co_await own->incoming.recv(), IpcMainFrame::exit());

        // Waiting on a channel that is then released: refused.
        const IpcPort gone_port{name_, released->id};
        auto waiting = co_await connect_ipc_client(gone_port, {});
        (void)co_await send_ipc_client_message(waiting->sender,
                                               IpcServiceFrame::register_channel(released->id));
        co_await sleep_for(50ms);
        release_ipc_channel(*manager, released->id);
        EXPECT_FALSE((co_await waiting->incoming.recv()).has_value());
    });
}

// A request that arrives before the external command actor subscribes is kept for it; bad
// payloads are skipped and the connection goes on.
TEST_F(ManagerTest, ExternalMessagesWaitForTheFirstSubscriber) {
    run([&]() -> runtime::Task<void> {
        auto manager = co_await start_ipc_manager_on(name_);
        EXPECT_TRUE(manager.ok());
        const IpcPort client_port{name_, 0};
        auto client = co_await connect_external_ipc_client(client_port, {});
        EXPECT_TRUE(client.ok());
        (void)co_await send_ipc_client_message(*client, IpcServiceFrame::register_channel(0));
        (void)co_await send_ipc_client_message(*client, IpcServiceFrame::payload(R"({"Nope":{}})"));
        (void)co_await send_ipc_client_message(
            *client,
            IpcServiceFrame::payload(
                R"({"RequestOpenProject":{"project_path":"/p/My Project.vlprojbundle"}})"));
        EXPECT_TRUE((co_await client->wait_written(3s)).ok());
        co_await sleep_for(100ms);

        auto receiver = co_await subscribe_external_messages(*manager);
        auto item = co_await receiver.recv();
        auto* message = std::get_if<SharedExternalMessage>(&item);
        EXPECT_NE(message, nullptr);
        if (message) {
            EXPECT_EQ(**message, IpcExternalMessage::open_project("/p/My Project.vlprojbundle"));
        }
    });
}

// Peers of another user are refused by the listener, whatever they send.
TEST_F(ManagerTest, RefusesPeersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const std::string path = root_ + "/shared/main.sock";
    std::filesystem::create_directories(root_ + "/shared");
    ::chmod(root_.c_str(), 0755);
    ::chmod((root_ + "/shared").c_str(), 0777);
    const IpcPortName shared = IpcPortName::file_path(path);
    run([&]() -> runtime::Task<void> {
        auto manager = co_await start_ipc_manager_on(shared);
        EXPECT_TRUE(manager.ok());
        ::chmod(path.c_str(), 0666);  // let the other user reach the listener itself

        // The intruder speaks the protocol with plain system calls: after fork only the
        // calling thread exists, so it must not rely on the I/O thread.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
            FrameBuffer frames;
            frames.append_frame(R"({"Register":0})");
            frames.append_frame(
                R"({"Payload":{"RequestOpenDeepLink":{"deep_link":"velmora://intruder"}}})");
            ::signal(SIGPIPE, SIG_IGN);
            (void)!::write(fd, frames.bytes().data(), frames.size());
            char c;
            (void)!::read(fd, &c, 1);  // until the listener closes the connection
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) co_await sleep_for(10ms);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        const IpcPort own_port{shared, 0};
        auto own = co_await connect_external_ipc_client(own_port, {});
        (void)co_await send_ipc_client_message(*own, IpcServiceFrame::register_channel(0));
        (void)co_await send_ipc_client_message(
            *own,
            IpcServiceFrame::payload(R"({"RequestOpenDeepLink":{"deep_link":"velmora://own"}})"));
        auto receiver = co_await subscribe_external_messages(*manager);
        auto item = co_await receiver.recv();
        auto* message = std::get_if<SharedExternalMessage>(&item);
        EXPECT_NE(message, nullptr);
        if (message) {
            EXPECT_EQ((*message)->text, "velmora://own");
        }
    });
}

TEST_F(ManagerTest, ClientFailsWithoutListenerAndReportsClosedQueue) {
    run([&]() -> runtime::Task<void> {
        const IpcPort none_port{name_, 1};
        auto none = co_await connect_ipc_client(none_port, {});
        EXPECT_FALSE(none.ok());

        auto manager = co_await start_ipc_manager_on(name_);
        const IpcPort client_port{name_, 0};
        auto client = co_await connect_external_ipc_client(client_port, {});
        EXPECT_TRUE(client.ok());
        runtime::Sender<IpcServiceFrame> extra = client->outgoing();
        { IpcClientSender released = std::move(*client); }
        Result<bool> sent = true;
        for (int i = 0; i < 200; ++i) {
            sent = try_send_service_message(extra, IpcServiceFrame::ready());
            if (!sent.ok()) break;
            co_await sleep_for(10ms);
        }
        EXPECT_FALSE(sent.ok());
        if (!sent.ok()) {
            EXPECT_EQ(sent.error().message(), "Service IPC channel closed");
        }
    });
}

}  // namespace

namespace {

// A main process that accepts but never reads: the requests cannot all be written within the
// wait, and the hand-off says so instead of reporting success.
TEST_F(ManagerTest, HandOffFailsWhenItsFramesCannotBeWritten) {
    const std::string path = root_ + "/deaf.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    Status handed;
    run([&]() -> runtime::Task<void> {
        std::optional<std::string> link = "velmora://" + std::string(8 * 1024 * 1024, 'x');
        handed = co_await forward_request_to_main_instance(IpcPortName::file_path(path), 0,
                                                           std::nullopt, std::move(link));
    });
    ::close(listener);
    ASSERT_FALSE(handed.ok());
    EXPECT_EQ(handed.error().message(), "Failed to hand the requests over");
}

}  // namespace
