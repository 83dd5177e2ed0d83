// The launcher over a recording desktop: which addresses reach the desktop, the URIs it is
// given and the messages of its failures.

#include <gtest/gtest.h>

#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::launcher_actor {
namespace {

namespace fs = std::filesystem;

class RecordingDesktop final : public Desktop {
public:
    Status open_uri(const std::string& uri) override {
        std::lock_guard lock(mutex);
        opened.push_back(uri);
        if (fail_open) return Err("No application is registered as handling this file");
        return {};
    }
    Status show_item(const std::string& uri) override {
        std::lock_guard lock(mutex);
        shown.push_back(uri);
        if (no_file_manager) return Err("The name org.freedesktop.FileManager1 was not provided");
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> shown;
    bool fail_open = false;
    bool no_file_manager = false;
};

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-launcher-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

TEST(Launcher, OnlyWebAddressesReachTheDefaultHandler) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://velmora.example/update?from=1.0", true},
        {"HTTP://velmora.example", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"httpsx://a", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto desktop = std::make_shared<RecordingDesktop>();
        Status status = open_with_default_handler(*desktop, c.url);
        EXPECT_EQ(status.ok(), c.opened) << c.url;
        EXPECT_EQ(desktop->opened.size(), c.opened ? 1u : 0u) << c.url;
        if (!c.opened) {
            EXPECT_EQ(status.error().message(),
                      std::string("Refusing to open a non-web address: ") + c.url);
        }
    }
    auto failing = std::make_shared<RecordingDesktop>();
    failing->fail_open = true;
    Status status = open_with_default_handler(*failing, "https://a.example");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().chain_text(), "No application is registered as handling this file");
}

TEST(Launcher, FoldersAndFilesBecomeEscapedFileUris) {
    TempDir dir;
    fs::path file = dir.path / "My Video #1.mp4";
    std::ofstream(file) << "x";
    runtime::Runtime rt;
    auto desktop = std::make_shared<RecordingDesktop>();
    LauncherHandle launcher = create_launcher_actor(rt.executor(), desktop);

    fs::create_directory(dir.path / "with space");
    ASSERT_TRUE(rt.block_on(launcher.open_folder(dir.path / "with space")).ok());
    // A file, or a folder that is not there, is never handed to the desktop.
    EXPECT_EQ(rt.block_on(launcher.open_folder(file)).error().message(),
              "failed to open folder from launcher actor");
    EXPECT_FALSE(rt.block_on(launcher.open_folder(dir.path / "missing")).ok());
    ASSERT_TRUE(rt.block_on(launcher.reveal_file_in_folder(file)).ok());
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], "file://" + dir.path.string() + "/with%20space");
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0], "file://" + dir.path.string() + "/My%20Video%20%231.mp4");

    // A link is resolved to what it names.
    fs::create_symlink(file, dir.path / "link");
    ASSERT_TRUE(rt.block_on(launcher.reveal_file_in_folder(dir.path / "link")).ok());
    EXPECT_EQ(desktop->shown.back(), desktop->shown[0]);

    Status refused = rt.block_on(launcher.open_url_in_browser("file:///etc/passwd"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(desktop->opened.size() == 1u);
}

TEST(Launcher, FailuresCarryTheirContext) {
    TempDir dir;
    runtime::Runtime rt;
    auto desktop = std::make_shared<RecordingDesktop>();

    Status missing = rt.block_on(reveal_file_in_folder(desktop, dir.path / "gone.mp4"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to open file in folder from launcher actor");
    EXPECT_TRUE(desktop->shown.empty() && desktop->opened.empty());

    // Without a file manager on the bus the folder is opened instead.
    fs::path file = dir.path / "a.mp4";
    std::ofstream(file) << "x";
    desktop->no_file_manager = true;
    ASSERT_TRUE(rt.block_on(reveal_file_in_folder(desktop, file)).ok());
    EXPECT_EQ(desktop->opened.back(), "file://" + dir.path.string());

    desktop->fail_open = true;
    Status reveal = rt.block_on(reveal_file_in_folder(desktop, file));
    ASSERT_FALSE(reveal.ok());
    EXPECT_EQ(reveal.error().chain_text(),
              "failed to open file in folder from launcher actor: Failed to open file in folder: "
              "No application is registered as handling this file");
    Status folder = rt.block_on(open_folder(desktop, dir.path));
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().chain_text(),
              "failed to open folder from launcher actor: Failed to open folder: No application "
              "is registered as handling this file");
}

}  // namespace
}  // namespace velmora::launcher_actor
