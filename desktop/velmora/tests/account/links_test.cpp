// The deep link and external command actors: links to commands, second launches to commands
// and window activations, their logs (tokens masked), lags and closed channels.

#include <gtest/gtest.h>

#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"
#include "process/main/runtime/actors/external_command/external_command_actor.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"

namespace velmora {
namespace {

using namespace account_testing;
using project_actor::testing::CommandSink;

std::string command_json(const store::GenericCommand& command) {
    return json::to_text(command);
}

bool logged_with(log::LogCapture& logs, log::Level level, const std::string& text) {
    for (const auto& l : logs.lines())
        if (l.level == level && l.message == text) return true;
    return false;
}

TEST(DeepLinkActor, LinksBecomeCommandsAndFailuresAreLoggedMasked) {
    runtime::Runtime rt({.worker_threads = 2});
    CommandSink sink(rt.executor());
    log::LogCapture logs;
    auto handle = deep_link_actor::create_deep_link_actor(rt.executor(), sink.sender());
    const std::vector<std::string> links = {
        "velmora-dev://account/authorize/abc?x=1",
        "velmora://account/authorize",
        "velmora://other/authorize/secret1",
        "velmora://account",
        "velmora://account/",
        "velmora://account/authorize/tok%20en/more#frag",
        "not a url",
    };
    for (const auto& link : links) ASSERT_TRUE(rt.block_on(handle.open_deep_link(link)).ok());
    ASSERT_TRUE(eventually([&] {
        std::size_t errors = 0;
        for (const auto& l : logs.lines()) errors += l.level == log::Level::Error;
        return sink.commands().size() == 2 && errors == 5;
    }));
    auto commands = sink.commands();
    EXPECT_EQ(commands[0].kind.as_request_account_authorize().token, "abc");
    EXPECT_EQ(commands[1].kind.as_request_account_authorize().token, "tok%20en");
    const std::string prefix = "Failed to handle deep link request: ";
    EXPECT_TRUE(logged_with(logs, log::Level::Error,
                            prefix + "Missing token in account authorize deep link: "
                                     "velmora://account/authorize"));
    EXPECT_TRUE(logged_with(logs, log::Level::Error,
                            prefix + "Invalid account deep link URL: velmora://account"));
    EXPECT_TRUE(
        logged_with(logs, log::Level::Error, prefix + "Invalid deep link URL: velmora://account/"));
    for (const auto& l : logs.lines()) {
        EXPECT_EQ(l.message.find("secret1"), std::string::npos) << l.message;
        EXPECT_EQ(l.message.find("abc"), std::string::npos) << l.message;
    }
}

TEST(DeepLinkActor, EightLinksWaitWhileTheCommandChannelIsFull) {
    runtime::Runtime rt({.worker_threads = 2});
    auto queue = runtime::channel<store::GenericCommand>(1);
    auto handle = deep_link_actor::create_deep_link_actor(rt.executor(), queue.sender);
    const std::string link = "velmora://account/authorize/t";
    // One command fills the channel, the actor waits with the second, eight more queue.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(rt.block_on(handle.open_deep_link(link)).ok());
    const auto& sender = handle.request_sender();
    EXPECT_EQ(sender.try_send(deep_link_actor::OpenDeepLink{link}), runtime::TrySend::Full);
    ASSERT_TRUE(queue.receiver.blocking_recv());
    ASSERT_TRUE(eventually([&] {
        return sender.try_send(deep_link_actor::OpenDeepLink{link}) == runtime::TrySend::Sent;
    }));
}

struct ExternalFixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    runtime::Broadcast<ipc::SharedExternalMessage> messages =
        runtime::broadcast<ipc::SharedExternalMessage>(ipc::kExternalCapacity);
    log::LogCapture logs;
    std::atomic<int> activations{0};

    external_command_actor::ActivateMainWindow activator(bool closed = false) {
        return [this, closed]() -> runtime::Task<Status> {
            ++activations;
            if (closed) co_return Err(std::string(runtime::kChannelClosed));
            co_return Status{};
        };
    }
    void publish(ipc::IpcExternalMessage message) {
        (void)messages.sender.send(
            std::make_shared<const ipc::IpcExternalMessage>(std::move(message)));
    }
};

TEST(ExternalCommandActor, MessagesBecomeCommandsThenActivation) {
    ExternalFixture f;
    CommandSink sink(f.rt.executor());
    (void)runtime::spawn(f.rt.executor(),
                         external_command_actor::run_external_command_actor(
                             std::move(f.messages.receiver), sink.sender(), f.activator()));
    f.publish(ipc::IpcExternalMessage::open_project("/p/My Project.velmora"));
    ASSERT_TRUE(eventually([&] { return f.activations == 1 && sink.commands().size() == 1; }));
    f.publish(ipc::IpcExternalMessage::open_deep_link("velmora://account/authorize/SECRET"));
    ASSERT_TRUE(eventually([&] { return f.activations == 2 && sink.commands().size() == 2; }));
    auto commands = sink.commands();
    EXPECT_EQ(command_json(commands[0]),
              R"({"kind":{"kind":"request.project.open","project_path":"/p/My Project.velmora",)"
              R"("template":null,"create_if_not_exist":false},"scope":null,"transaction":null,)"
              R"("interaction":null,"source_window":null})");
    // The link goes on as received; only the log line hides its token.
    EXPECT_EQ(commands[1].kind.as_request_deep_link_open().url,
              "velmora://account/authorize/SECRET");
    EXPECT_TRUE(logged_with(f.logs, log::Level::Info,
                            "Received external request to open project: /p/My Project.velmora"));
    for (const auto& l : f.logs.lines()) EXPECT_EQ(l.message.find("SECRET"), std::string::npos);
}

TEST(ExternalCommandActor, ClosedChannelsAndLag) {
    ExternalFixture f;
    auto closed = runtime::channel<store::GenericCommand>(4);
    { auto ended = std::move(closed.receiver); }  // the command actor has ended
    // More messages than the broadcast keeps, published before the actor reads any.
    const std::size_t sent = ipc::kExternalCapacity + 3;
    for (std::size_t i = 0; i < sent; ++i)
        f.publish(ipc::IpcExternalMessage::open_project("/p/" + std::to_string(i)));
    auto join = runtime::spawn(
        f.rt.executor(), external_command_actor::run_external_command_actor(
                             std::move(f.messages.receiver), closed.sender, f.activator(true)));
    ASSERT_TRUE(eventually([&] { return f.activations == int(ipc::kExternalCapacity); }));
    f.messages.sender.reset();  // the IPC manager is gone: the actor ends quietly
    ASSERT_TRUE(join.blocking_join().ok());
    EXPECT_TRUE(logged_with(f.logs, log::Level::Warn, "Lagged external command events: 3"));
    EXPECT_TRUE(logged_with(f.logs, log::Level::Error,
                            "unable to forward external command: channel closed"));
    EXPECT_TRUE(
        logged_with(f.logs, log::Level::Error, "unable to activate main window: channel closed"));
}

}  // namespace
}  // namespace velmora
