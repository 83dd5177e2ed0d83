// The dialog actor over a fake back end whose dialogs the test answers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "process/main/runtime/actors/dialog/dialog_actor.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::dialog_actor {
namespace {

using namespace std::chrono_literals;

// Shows nothing: records each dialog's title and keeps its answer slot for the test.
class FakeBackend final : public dialog::DialogBackend {
public:
    dialog::DialogFuture<dialog::MessageDialogAnswer> run_message_dialog(
        dialog::MessageDialogOptions options) override {
        auto pair = runtime::oneshot<dialog::MessageDialogAnswer>();
        std::lock_guard lock(mutex_);
        shown_.push_back(options.title);
        boxes_.emplace(options.title, std::move(pair.sender));
        cv_.notify_all();
        return std::move(pair.receiver);
    }
    dialog::DialogFuture<std::optional<dialog::PickedFile>> select_file(
        dialog::FileDialogOptions options) override {
        return file("open", std::move(options));
    }
    dialog::DialogFuture<std::optional<std::vector<dialog::PickedFile>>> select_files(
        dialog::FileDialogOptions) override {
        return runtime::oneshot<std::optional<std::vector<dialog::PickedFile>>>().receiver;
    }
    dialog::DialogFuture<std::optional<dialog::PickedFile>> select_folder(
        dialog::FileDialogOptions options) override {
        return file("folder", std::move(options));
    }
    dialog::DialogFuture<std::optional<dialog::PickedFile>> select_save_path(
        dialog::FileDialogOptions options) override {
        return file("save", std::move(options));
    }

    bool wait_shown(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return shown_.size() >= n; });
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    void answer(const std::string& title, dialog::MessageDialogAnswer answer) {
        std::lock_guard lock(mutex_);
        auto it = boxes_.find(title);
        ASSERT_NE(it, boxes_.end()) << title;
        (void)it->second.send(answer);
        boxes_.erase(it);
    }
    void pick(const std::string& kind, std::optional<std::filesystem::path> path) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(kind);
        ASSERT_NE(it, files_.end()) << kind;
        std::optional<dialog::PickedFile> picked;
        if (path) picked = dialog::PickedFile{*path};
        (void)it->second.send(std::move(picked));
        files_.erase(it);
    }
    std::vector<dialog::FileDialogOptions> file_options;

private:
    dialog::DialogFuture<std::optional<dialog::PickedFile>> file(
        const std::string& kind, dialog::FileDialogOptions options) {
        auto pair = runtime::oneshot<std::optional<dialog::PickedFile>>();
        std::lock_guard lock(mutex_);
        shown_.push_back(kind);
        file_options.push_back(std::move(options));
        files_.emplace(kind, std::move(pair.sender));
        cv_.notify_all();
        return std::move(pair.receiver);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> shown_;
    std::map<std::string, runtime::OneshotSender<dialog::MessageDialogAnswer>> boxes_;
    std::map<std::string, runtime::OneshotSender<std::optional<dialog::PickedFile>>> files_;
};

app::MessageDialogParams box(const std::string& title) {
    return {title, "Sure?", app::MessageDialogButtons::OkCancel, app::MessageDialogLevel::Warning,
            true};
}

template <typename T>
T joined(runtime::JoinHandle<T>& handle) {
    Result<T> result = handle.blocking_join();
    if (!result.ok()) return Err(std::move(result).error());
    return std::move(*result);
}

struct Fixture {
    runtime::Runtime rt;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    DialogActorHandle handle = create_dialog_actor(rt.executor(), backend);
};

TEST(DialogActor, OneBoxAtATimeEachCallerWithItsOwnAnswer) {
    Fixture f;
    log::LogCapture capture;
    auto first = f.rt.spawn(f.handle.show_message_dialog(box("A")));
    ASSERT_TRUE(f.backend->wait_shown(1));
    auto second = f.rt.spawn(f.handle.show_message_dialog(box("B")));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.backend->shown(), std::vector<std::string>{"A"});
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Message dialog mutex is locked, waiting for it to be unlocked"));
    f.backend->answer("A", dialog::MessageDialogAnswer::Cancel);
    ASSERT_TRUE(f.backend->wait_shown(2));
    f.backend->answer("B", dialog::MessageDialogAnswer::Ok);
    auto a = joined(first);
    auto b = joined(second);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, MessageDialogAnswer::Cancel);
    EXPECT_EQ(*b, MessageDialogAnswer::Ok);

    // Request lines for both; B's showing line after its waiting line.
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) lines.push_back(line.message);
    const std::string params_b = app::debug_text(box("B"));
    auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("Requested to show message dialog: " + params_b), std::ssize(lines));
    EXPECT_LT(at("Message dialog mutex is locked, waiting for it to be unlocked"),
              at("Showing message dialog: " + params_b));
    EXPECT_LT(at("Showing message dialog: " + params_b), std::ssize(lines));
}

TEST(DialogActor, FileDialogsOpenBesideABoxAndGiveTheirPath) {
    Fixture f;
    auto asking = f.rt.spawn(f.handle.show_message_dialog(box("A")));
    ASSERT_TRUE(f.backend->wait_shown(1));
    auto saving = f.rt.spawn(
        f.handle.show_save_file_dialog({{"Video", {"mp4"}}}, "/tmp", "Export", "clip.mp4"));
    auto folder = f.rt.spawn(f.handle.show_pick_folder_dialog("Pick", std::nullopt));
    ASSERT_TRUE(f.backend->wait_shown(3));
    f.backend->pick("save", "/tmp/clip.mp4");
    f.backend->pick("folder", std::nullopt);
    auto saved = joined(saving);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, std::filesystem::path("/tmp/clip.mp4"));
    auto picked = joined(folder);
    ASSERT_TRUE(picked.ok());
    EXPECT_FALSE(*picked);
    auto options = f.backend->file_options[0];
    if (options.title != "Export") options = f.backend->file_options[1];
    EXPECT_EQ(options.filters, (std::vector<dialog::FileTypeFilter>{{"Video", {"mp4"}}}));
    EXPECT_EQ(options.directory, std::filesystem::path("/tmp"));
    EXPECT_EQ(options.title, "Export");
    EXPECT_EQ(options.file_name, "clip.mp4");
    f.backend->answer("A", dialog::MessageDialogAnswer::Ok);
    EXPECT_TRUE(joined(asking).ok());
}

TEST(DialogActor, ACallerThatGoesAwayFreesTheLockWhileItsBoxStays) {
    Fixture f;
    {
        auto pair = runtime::oneshot<Result<MessageDialogAnswer>>();
        ASSERT_EQ(f.handle.request_sender().try_send(
                      DialogActorRequest(ShowMessageDialog{box("A"), std::move(pair.sender)})),
                  runtime::TrySend::Sent);
        ASSERT_TRUE(f.backend->wait_shown(1));
    }  // the caller's receiver is gone
    auto second = f.rt.spawn(f.handle.show_message_dialog(box("B")));
    ASSERT_TRUE(f.backend->wait_shown(2));
    f.backend->answer("B", dialog::MessageDialogAnswer::Yes);
    auto b = joined(second);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, MessageDialogAnswer::Yes);
    f.backend->answer("A", dialog::MessageDialogAnswer::Ok);  // A was still open
}

TEST(DialogActor, ParamsBecomeTheLibrarysOptions) {
    app::MessageDialogParams params{"T", "D", app::MessageDialogButtons::YesNoCancel,
                                    app::MessageDialogLevel::Error, true};
    dialog::MessageDialogOptions options = message_dialog_options(params);
    EXPECT_EQ(options.title, "T");
    EXPECT_EQ(options.description, "D");
    EXPECT_EQ(options.buttons, dialog::MessageDialogButtons::YesNoCancel);
    EXPECT_EQ(options.level, dialog::MessageDialogLevel::Error);
    EXPECT_TRUE(options.system_modal);
    params.critical = false;
    EXPECT_FALSE(message_dialog_options(params).system_modal);
}

}  // namespace
}  // namespace velmora::dialog_actor
