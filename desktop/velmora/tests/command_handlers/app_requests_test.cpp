// Permission, sign-in, deep-link, folder and update requests, and feedback attachments.

#include <sys/stat.h>
#include <unistd.h>

#include "fakes.hpp"

namespace velmora::command_actor {
namespace {

using testing::FakeDialogs;
using testing::Fixture;
using testing::Journal;
using testing::message_of;

TEST(AppRequests, EachHandsItsPayloadUnchanged) {
    Fixture f;
    Journal journal;
    auto say = [&journal](std::string line) { journal.add(std::move(line)); };
    permission_actor::PermissionActorHandle permission(
        testing::fake_actor<permission_actor::PermissionActorRequest>(f.rt, [say](auto& r) {
            if (auto* q = std::get_if<permission_actor::RequestPermission>(&r)) {
                say("permission " +
                    std::string(task::request_permissions_task_args_tag(q->permission)));
                (void)q->reply.send(Status{});
            }
        }));
    account_actor::AccountActorHandle account(
        testing::fake_actor<account_actor::AccountActorRequest>(f.rt, [say](auto& r) {
            if (auto* a = std::get_if<account_actor::Authorize>(&r))
                say("account '" + a->token + "'");
        }));
    deep_link_actor::DeepLinkActorHandle links(
        testing::fake_actor<deep_link_actor::DeepLinkActorRequest>(f.rt, [say](auto& r) {
            say("deep_link " + std::get<deep_link_actor::OpenDeepLink>(r).url);
        }));
    launcher_actor::LauncherHandle launcher(
        testing::fake_actor<launcher_actor::LauncherRequest>(f.rt, [say](auto& r) {
            if (auto* o = std::get_if<launcher_actor::OpenFolder>(&r)) {
                say("open_folder " + o->path.string());
                (void)o->reply.send(Err(
                    Error("failed to open folder from launcher actor", Error("gio: no handler"))));
            }
            if (auto* o = std::get_if<launcher_actor::RevealFileInFolder>(&r)) {
                say("reveal " + o->path.string());
                (void)o->reply.send(Status{});
            }
        }));
    update_actor::UpdateActorHandle update(
        testing::fake_actor<update_actor::UpdateActorRequest>(f.rt, [say](auto& r) {
            if (auto* c = std::get_if<update_actor::CheckForUpdates>(&r))
                say(c->user_requested ? "update check by user" : "update check");
            if (std::holds_alternative<update_actor::OpenUpdatePage>(r)) say("update page");
        }));
    auto run = [&f](Task<Status> t) { return message_of(f.rt.block_on(std::move(t))); };
    EXPECT_EQ(run(handle_screen_permission_request(permission)), "ok");
    EXPECT_EQ(run(handle_microphone_permission_request(permission)), "ok");
    EXPECT_EQ(run(handle_account_authorize_request(account, "")), "ok");
    EXPECT_EQ(run(handle_deep_link_open_request(links, "ftp://elsewhere/x")), "ok");
    // Only the outermost message reaches the log line.
    EXPECT_EQ(run(handle_open_folder_request(launcher, "../a b")),
              "failed to open folder from launcher actor");
    EXPECT_EQ(run(handle_open_file_in_folder_request(launcher, "/x/y.mp4")), "ok");
    EXPECT_EQ(run(handle_check_for_updates_request(update)), "ok");
    EXPECT_EQ(run(handle_update_request(update)), "ok");
    auto lines = testing::await_lines(journal, 8);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"account ''", "deep_link ftp://elsewhere/x",
                                               "open_folder ../a b", "permission Microphone",
                                               "permission Screen", "reveal /x/y.mp4",
                                               "update check by user", "update page"}));
    EXPECT_EQ(run(handle_update_request(update_actor::UpdateActorHandle::closed())),
              "channel closed");
    EXPECT_EQ(run(handle_check_for_updates_request(update_actor::UpdateActorHandle::closed())),
              "channel closed");
    EXPECT_EQ(
        run(handle_deep_link_open_request(deep_link_actor::DeepLinkActorHandle::closed(), "x")),
        "channel closed");
}

// A file of `size` bytes that takes no room on disk.
std::filesystem::path sparse_file(const std::filesystem::path& dir, const std::string& name,
                                  std::uintmax_t size) {
    std::filesystem::path path = dir / name;
    { std::ofstream(path.string()); }
    std::filesystem::resize_file(path, size);
    return path;
}

struct AttachmentFixture : Fixture {
    FakeDialogs dialogs;
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                ("velmora-attachments-" + std::to_string(::getpid()));
    AttachmentFixture() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~AttachmentFixture() { std::filesystem::remove_all(dir); }
    std::vector<std::string> paths_sent() {
        auto sent = this->sent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_TRUE(sent[0].kind.is_feedback_reporting_attachment_add());
        EXPECT_FALSE(sent[0].scope);
        return sent[0].kind.as_feedback_reporting_attachment_add().paths;
    }
};

TEST(FeedbackAttachments, TheSizeLimitIsInclusive) {
    AttachmentFixture f;
    log::LogCapture logs;
    auto exact = sparse_file(f.dir, "exact.bin", 209715200);
    auto over = sparse_file(f.dir, "over.bin", 209715201);
    f.dialogs.files = std::vector<std::filesystem::path>{exact};
    ASSERT_TRUE(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                                  f.dialogs.handle(f.rt), f.commands.sender))
                    .ok());
    EXPECT_EQ(f.paths_sent(), std::vector<std::string>{exact.string()});
    EXPECT_TRUE(f.dialogs.messages.empty());
    EXPECT_EQ(f.dialogs.journal.take().at(0), "dialog pick_files_with_dialog Select attachments");

    f.dialogs.files = std::vector<std::filesystem::path>{over};
    ASSERT_TRUE(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                                  f.dialogs.handle(f.rt), f.commands.sender))
                    .ok());
    EXPECT_EQ(f.paths_sent(), std::vector<std::string>{});
    ASSERT_EQ(f.dialogs.messages.size(), 1u);
    EXPECT_EQ(f.dialogs.messages[0], attachment_too_large_dialog());
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "File " + over.string() +
                                  " is larger than 200MB, skipping attachment in feedback "
                                  "reporting"));
}

TEST(FeedbackAttachments, OrderDeletedFilesAndCancel) {
    AttachmentFixture f;
    log::LogCapture logs;
    auto b = sparse_file(f.dir, "b.txt", 3);
    auto big1 = sparse_file(f.dir, "big1", 300u << 20);
    auto a = sparse_file(f.dir, "a.txt", 0);
    auto big2 = sparse_file(f.dir, "big2", 201u << 20);
    auto gone = f.dir / "gone.txt";
    f.dialogs.files = std::vector<std::filesystem::path>{b, big1, gone, a, big2};
    ASSERT_TRUE(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                                  f.dialogs.handle(f.rt), f.commands.sender))
                    .ok());
    EXPECT_EQ(f.paths_sent(), (std::vector<std::string>{b.string(), a.string()}));
    EXPECT_EQ(f.dialogs.messages.size(), 1u);
    int warnings = 0;
    for (const auto& l : logs.lines()) warnings += l.level == log::Level::Warn;
    EXPECT_EQ(warnings, 2);

    // A deleted file alone: no log, no dialog, an empty list still sent.
    f.dialogs.messages.clear();
    f.dialogs.files = std::vector<std::filesystem::path>{gone};
    ASSERT_TRUE(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                                  f.dialogs.handle(f.rt), f.commands.sender))
                    .ok());
    EXPECT_EQ(f.paths_sent(), std::vector<std::string>{});
    EXPECT_TRUE(f.dialogs.messages.empty());

    // Cancelled: nothing at all.
    f.dialogs.files.reset();
    ASSERT_TRUE(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                                  f.dialogs.handle(f.rt), f.commands.sender))
                    .ok());
    EXPECT_TRUE(f.sent().empty());

    // The command channel closed: no dialog either.
    f.dialogs.files = std::vector<std::filesystem::path>{big1};
    auto closed = runtime::channel<store::GenericCommand>(1).sender;
    EXPECT_EQ(message_of(f.rt.block_on(handle_feedback_reporting_attachment_add_request(
                  f.dialogs.handle(f.rt), closed))),
              "channel closed");
    EXPECT_TRUE(f.dialogs.messages.empty());
}

}  // namespace
}  // namespace velmora::command_actor
