// Option rules, then the GTK dialogs on a private X server answered by xdotool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "velmora/dialog/dialog.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::dialog {
namespace {

namespace fs = std::filesystem;

TEST(FileDialogOptions, FiltersDirectoryAndTheSavedExtension) {
    FileDialogOptions options = add_file_dialog_filter({}, "Media files", {"mp4", "mov"});
    options = add_file_dialog_filter(std::move(options), "", {});
    EXPECT_EQ(options.filters,
              (std::vector<FileTypeFilter>{{"Media files", {"mp4", "mov"}}, {"", {}}}));
    options = set_file_dialog_directory(std::move(options), "/tmp");
    EXPECT_EQ(options.directory, fs::path("/tmp"));
    EXPECT_EQ(usable_directory(options), "/tmp");
    options = set_file_dialog_directory(std::move(options), "");
    EXPECT_FALSE(options.directory);
    // Not a directory, or not UTF-8: skipped.
    options.directory = "/etc/hostname-that-is-missing";
    EXPECT_FALSE(usable_directory(options));
    options.directory = "/tmp/\xff";
    EXPECT_FALSE(usable_directory(options));

    EXPECT_EQ(with_default_extension("/d/clip", options.filters), fs::path("/d/clip.mp4"));
    EXPECT_EQ(with_default_extension("/d/clip.mov", options.filters), fs::path("/d/clip.mov"));
    EXPECT_EQ(with_default_extension("/d/clip", {{"All", {}}}), fs::path("/d/clip"));
    EXPECT_EQ(with_default_extension("/d/clip", {}), fs::path("/d/clip"));

    EXPECT_EQ(default_file_dialog_title(FileDialogKind::OpenFile), "Open File");
    EXPECT_EQ(default_file_dialog_title(FileDialogKind::OpenFiles), "Open Files");
    EXPECT_EQ(default_file_dialog_title(FileDialogKind::Folder), "Select Folder");
    EXPECT_EQ(default_file_dialog_title(FileDialogKind::Save), "Save File");
}

template <typename F>
struct FutureValue;
template <typename R>
struct FutureValue<runtime::OneshotReceiver<R>> {
    using type = R;
};

class GtkDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::process_xvfb().ready());
        // The file chooser keeps its settings in memory, not in a session's dconf.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    }

    // Runs the loop until `future` resolves while `keys` are typed into the window titled
    // `title`.
    template <typename Make>
    auto answer(Make make, const std::string& title, const std::string& keys) {
        auto loop = pellix::EventLoop<int>::create();
        EXPECT_TRUE(loop.ok());
        auto future = make();  // GTK is initialised with the loop
        using R = typename FutureValue<decltype(future)>::type;
        auto proxy = loop->create_proxy();
        std::optional<Result<R>> result;
        if (!loop.ok()) return Result<R>(Err("no loop"));
        std::thread waiter([&] {
            result = future.blocking_recv();
            (void)proxy.send_user_event(0);
        });
        std::thread typist([&] {
            // No window manager: focus the dialog ourselves (retried: it maps a moment later).
            const std::string focus = "timeout 10 xdotool search --onlyvisible --name '^" + title +
                                      "$' windowfocus --sync >/dev/null 2>&1";
            for (int i = 0; i < 100 && std::system(focus.c_str()) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string typing =
                "timeout 20 xdotool key --delay 100 " + keys + " >/dev/null 2>&1";
            (void)std::system(typing.c_str());
        });
        loop->run(
            [](pellix::Event<int>&& event, pellix::EventLoopTarget&, pellix::ControlFlow& flow) {
                if (event.index() == 3) flow.set_exit(0);
            });
        waiter.join();
        typist.join();
        return std::move(*result);
    }

    std::shared_ptr<DialogBackend> backend = gtk_dialog_backend();
};

TEST_F(GtkDialogs, MessageBoxesAnswerByButtonAndEscapeCancels) {
    struct Case {
        MessageDialogButtons buttons;
        const char* keys;
        MessageDialogAnswer expected;
    };
    const Case cases[] = {
        {MessageDialogButtons::Ok, "Return", MessageDialogAnswer::Ok},
        {MessageDialogButtons::YesNo, "alt+y", MessageDialogAnswer::Yes},
        {MessageDialogButtons::YesNoCancel, "alt+n", MessageDialogAnswer::No},
        {MessageDialogButtons::OkCancel, "Escape", MessageDialogAnswer::Cancel},
        {MessageDialogButtons::YesNo, "Escape", MessageDialogAnswer::Cancel},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string title = "Question " + std::to_string(i++);
        MessageDialogOptions options{title, "Go on?", c.buttons, true, MessageDialogLevel::Warning};
        auto answered = answer([&] { return backend->run_message_dialog(options); }, title, c.keys);
        ASSERT_TRUE(answered.ok()) << title;
        EXPECT_EQ(*answered, c.expected) << title << " " << c.keys;
    }
}

TEST_F(GtkDialogs, SaveDialogGivesThePathTypedOrNothingOnEscape) {
    char name[] = "/tmp/velmora-dialog-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    FileDialogOptions options = add_file_dialog_filter({}, "Video", {"mp4"});
    options = set_file_dialog_directory(std::move(options), dir);
    options.file_name = "clip.mp4";
    auto saved = answer([&] { return backend->select_save_path(options); }, "Save File", "Return");
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(*saved);
    EXPECT_EQ(selected_path(**saved), dir / "clip.mp4");

    options.file_name = "take";
    options.title = "Export";
    saved = answer([&] { return backend->select_save_path(options); }, "Export", "Return");
    ASSERT_TRUE(saved.ok() && *saved);
    EXPECT_EQ(selected_path(**saved), dir / "take.mp4");

    auto cancelled = answer([&] { return backend->select_save_path(options); }, "Export", "Escape");
    ASSERT_TRUE(cancelled.ok());
    EXPECT_FALSE(*cancelled);
    fs::remove_all(dir);
}

TEST_F(GtkDialogs, FolderDialogGivesItsChoiceAndOpenDialogsNothingOnEscape) {
    char name[] = "/tmp/velmora-dialog-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    fs::create_directory(dir / "inner");
    std::ofstream(dir / "a.png") << "x";
    FileDialogOptions options = set_file_dialog_directory({}, dir);
    auto folder =
        answer([&] { return backend->select_folder(set_file_dialog_directory({}, dir / "inner")); },
               "Select Folder", "Return");
    ASSERT_TRUE(folder.ok() && *folder);
    EXPECT_EQ(selected_path(**folder), dir / "inner");
    auto none = answer([&] { return backend->select_files(options); }, "Open Files", "Escape");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::dialog
