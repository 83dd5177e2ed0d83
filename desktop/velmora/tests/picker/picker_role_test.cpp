// The screen-picker role run as a program on a private X server and driven like a user would:
// xdotool for the pointer and keys, screenshots of the root window for what is shown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

constexpr Rgb kFill = {48, 128, 192};

// A window that covers the screen in one colour; the X server paints it, no client loop needed.
class FillWindow {
public:
    FillWindow(const std::string& display, Rgb colour) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {std::uint32_t(colour[0] << 16 | colour[1] << 8 | colour[2]),
                                        1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                          screen->width_in_pixels, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window);
        ok_ =
            xcb_request_check(connection_, xcb_map_window_checked(connection_, window)) == nullptr;
    }
    ~FillWindow() { xcb_disconnect(connection_); }
    bool ok() const { return ok_; }

private:
    xcb_connection_t* connection_ = nullptr;
    bool ok_ = false;
};

// The root window as a binary PPM, read into rows of RGB.
class Shot {
public:
    static std::optional<Shot> take(const std::string& display, const std::string& path) {
        if (!velmora::testing::Xvfb::run_quiet("import -display " + display +
                                               " -window root -depth 8 ppm:" + path))
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, max = 0;
        in >> magic >> width >> height >> max;
        in.get();
        if (magic != "P6" || width <= 0 || height <= 0 || max != 255) return std::nullopt;
        Shot shot;
        shot.width_ = width;
        shot.bytes_.resize(std::size_t(width) * height * 3);
        in.read(reinterpret_cast<char*>(shot.bytes_.data()), std::streamsize(shot.bytes_.size()));
        if (!in) return std::nullopt;
        return shot;
    }
    Rgb at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * width_ + x) * 3;
        return {bytes_[i], bytes_[i + 1], bytes_[i + 2]};
    }

private:
    int width_ = 0;
    std::vector<unsigned char> bytes_;
};

bool near(Rgb a, Rgb b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

std::string text_of(Rgb c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// One run of the role: its own X server, a screen-wide window under it, the program.
class PickerRun {
public:
    explicit PickerRun(const std::string& mode) {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("velmora-picker-" + std::to_string(getpid()) + "-" + mode);
        std::filesystem::create_directories(dir_);
        if (!xvfb_.ready()) return;
        fill_.emplace(xvfb_.display(), kFill);
        if (!fill_->ok()) return;
        const std::string out = (dir_ / "stdout").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env = {"DISPLAY=" + xvfb_.display(),
                                        "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                        "HOME=" + dir_.string(), "NO_COLOR=1"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        // A sanitizer build's suppressions must reach the program too.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(name + ("=" + std::string(value)));
        }
        std::vector<std::string> args = {VELMORA_BINARY, "screen-picker", "--mode", mode};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, VELMORA_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PickerRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    bool started() const { return pid_ > 0; }

    // xdotool against this run's display.
    bool xdotool(const std::string& arguments) {
        return velmora::testing::Xvfb::run_quiet("timeout 30 env DISPLAY=" + xvfb_.display() +
                                                 " xdotool " + arguments);
    }

    // Runs an xdotool command that only looks windows up or focuses them until it succeeds (60 s
    // at most). A window search fails outright when a window it reads vanishes meanwhile, which
    // a web view starting up does.
    bool xdotool_until(const std::string& arguments) {
        for (int i = 0; i < 300; ++i) {
            if (xdotool(arguments)) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Screenshots until `wanted` holds for one (60 s at most: a loaded machine starts web pages
    // slowly); the last one taken.
    std::optional<Shot> shot_until(const std::function<bool(const Shot&)>& wanted) {
        std::optional<Shot> last;
        for (int i = 0; i < 300; ++i) {
            last = Shot::take(xvfb_.display(), (dir_ / "shot.ppm").string());
            if (last && wanted(*last)) break;
            std::this_thread::sleep_for(200ms);
        }
        return last;
    }

    // Waits for the program's end (60 s at most): its exit code and the last line it wrote.
    std::pair<int, std::string> finish() {
        int status = 0;
        for (int i = 0; i < 1200 && pid_ > 0; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (pid_ > 0) return {-1, "still running"};
        std::ifstream in(dir_ / "stdout");
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, last};
    }

private:
    velmora::testing::Xvfb xvfb_;
    std::optional<FillWindow> fill_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// Darker in every channel, but not black: the page's shade over the desktop.
bool darkened(Rgb c) {
    return c[0] < kFill[0] && c[1] < kFill[1] && c[2] < kFill[2] && c != Rgb{0, 0, 0};
}

TEST(PickerRole, DragARegionAndConfirmWithReturn) {
    PickerRun run("region");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.xdotool_until("search --name 'Velmora Screen Picker'"));
    // The page shades the whole display until a region is drawn; (100, 100) is far from the
    // guide text in the middle.
    std::optional<Shot> before =
        run.shot_until([](const Shot& s) { return darkened(s.at(100, 100)); });
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(darkened(before->at(100, 100))) << text_of(before->at(100, 100));

    ASSERT_TRUE(run.xdotool_until("search --name 'Velmora Screen Picker' windowfocus --sync"));
    ASSERT_TRUE(
        run.xdotool("mousemove 200 200 mousedown 1 mousemove 400 350 mousemove 600 500 "
                    "mouseup 1"));
    std::optional<Shot> after =
        run.shot_until([](const Shot& s) { return near(s.at(400, 350), kFill, 4); });
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(near(after->at(400, 350), kFill, 4)) << text_of(after->at(400, 350));
    EXPECT_TRUE(darkened(after->at(100, 100))) << text_of(after->at(100, 100));

    ASSERT_TRUE(run.xdotool("key Return"));
    auto [code, line] = run.finish();
    EXPECT_EQ(line,
              R"({"Success":{"Region":{"display_id":"screen","logical_x":200,"logical_y":200,)"
              R"("logical_width":400,"logical_height":300,"logical_absolute_x":200,)"
              R"("logical_absolute_y":200,"physical_x":200,"physical_y":200,)"
              R"("physical_width":400,"physical_height":300,"physical_absolute_x":200,)"
              R"("physical_absolute_y":200}}})");
    EXPECT_EQ(code, 0);
}

TEST(PickerRole, EscapeCancelsInRegionAndScreenModes) {
    // Region mode shades the display; screen mode shows only its loading page.
    const struct {
        std::string mode;
        std::function<bool(Rgb)> shown;
    } cases[] = {
        {"region", darkened},
        {"screen",
         [](Rgb c) {
             return c == Rgb{20, 20, 20};
         }},
    };
    for (const auto& c : cases) {
        PickerRun run(c.mode);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.xdotool_until("search --name 'Velmora Screen Picker'"));
        std::optional<Shot> shot =
            run.shot_until([&](const Shot& s) { return c.shown(s.at(100, 100)); });
        ASSERT_TRUE(shot.has_value());
        EXPECT_TRUE(c.shown(shot->at(100, 100))) << c.mode << " " << text_of(shot->at(100, 100));
        ASSERT_TRUE(run.xdotool_until("search --name 'Velmora Screen Picker' windowfocus --sync"));
        ASSERT_TRUE(run.xdotool("key Escape"));
        auto [code, line] = run.finish();
        EXPECT_EQ(line, "\"Canceled\"") << c.mode;
        EXPECT_EQ(code, 0) << c.mode;
    }
}

TEST(PickerRole, WithoutADisplayTheAnswerIsAnError) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("velmora-picker-" + std::to_string(getpid()) + "-none");
    const std::string command = "env DISPLAY=:65000 NO_COLOR=1 XDG_DATA_HOME='" +
                                (dir / "data").string() +
                                "' '" VELMORA_BINARY "' screen-picker --mode region 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(out.empty());
    out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), R"({"Error":"Failed to open the X display"})");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
