// Pages of `velmora-dev shell-probe` on a private X server: a bundle's page with its style sheet
// and a fetch of a named resource, and the notice shown when there is no UI to load.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.hpp"
#include "velmora/testing/xvfb.hpp"
#include "velmora/window/webview_window.hpp"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir : public testing::TempDir {
public:
    TempDir() : testing::TempDir("velmora-probe") {}
};

// One `velmora-dev shell-probe` on the given display; ended by "exit" on its input, or by its
// pid when it does not go.
class Probe {
public:
    Probe(const std::string& display, const fs::path& data_home, const fs::path& stderr_file,
          std::vector<std::string> args) {
        signal(SIGPIPE, SIG_IGN);  // "exit" to a probe that has already gone
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv_text = {(fs::path(VELMORA_BIN_DIR) / "velmora-dev").string(),
                                              "shell-probe"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0)
                env_text.emplace_back(entry);
        }
        env_text.push_back("DISPLAY=" + display);
        env_text.push_back("XDG_DATA_HOME=" + data_home.string());
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Probe() {
        if (input_ >= 0) {
            (void)!write(input_, "exit\n", 5);
            close(input_);
        }
        if (pid_ > 0) {
            int status;
            for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(10ms);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (output_ >= 0) close(output_);
    }
    bool started() const { return pid_ > 0; }

    // The next output line that starts with `prefix`, or "" after 120 s (pages load slowly on a
    // busy machine).
    std::string line(const std::string& prefix) {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                std::string next = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (next.rfind(prefix, 0) == 0) return next;
            }
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// The pixel of the root window at (x, y) as "r,g,b".
std::string pixel(const std::string& display, const fs::path& shot, int x, int y) {
    if (!testing::Xvfb::run_quiet("import -display " + display + " -window root -crop 1x1+" +
                                  std::to_string(x) + "+" + std::to_string(y) + " " +
                                  shot.string()))
        return {};
    const std::string command = "convert " + shot.string() +
                                " -format '%[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.g)],"
                                "%[fx:int(255*p{0,0}.b)]' info:";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[64];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Looks until the pixel shows `expected` (the page paints when it is ready), at most 120 s.
std::string pixel_becomes(const std::string& display, const fs::path& shot, int x, int y,
                          const std::string& expected) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        seen = pixel(display, shot, x, y);
        if (seen == expected) break;
        std::this_thread::sleep_for(500ms);
    }
    return seen;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShellProbe, BundlePageWithStyleSheetAndAFetchedResource) {
    testing::Xvfb server;
    ASSERT_TRUE(server.ready());
    TempDir temp;
    const fs::path bundle = temp.path() / "ui";
    fs::create_directories(bundle);
    std::ofstream(bundle / "index.html") << R"(<html><head><link rel="stylesheet" href="style.css">
</head><body><div id="box"></div><script>
const report = (t) => window.webkit.messageHandlers.probe.postMessage(t);
fetch("velmora://resource/list_log_sessions").then(async (r) => {
  report("fetch " + r.status + " " + r.headers.get("Content-Type") + " " + (await r.text()));
}).catch((e) => report("fetch failed " + e));
</script></body></html>)";
    std::ofstream(bundle / "style.css")
        << "body{margin:0}#box{width:200px;height:150px;background:#c04020}";
    const fs::path logs = temp.path() / "data" / "velmora" / "logs";
    fs::create_directories(logs / "1700000000");

    Probe probe(server.display(), temp.path() / "data", temp.path() / "stderr.txt",
                {"--bundle", bundle.string(), "--size", "400x300"});
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.line("probe fetch"),
              "probe fetch 200 application/json [{\"id\":\"1700000000\",\"timestamp\":1700000000,"
              "\"path\":\"" +
                  (logs / "1700000000").string() + "\"}]")
        << read_text(temp.path() / "stderr.txt");
    EXPECT_EQ(pixel_becomes(server.display(), temp.path() / "shot.png", 100, 75, "192,64,32"),
              "192,64,32");
}

// Where there is no UI to load: its arguments and the line it logs.
struct NoticeCase {
    std::string name;
    std::vector<std::string> args;  // "{missing}" stands for a directory that does not exist
    std::string log_line;
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeWhenThereIsNoUi : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeWhenThereIsNoUi, LogsAndShowsTheNoticePage) {
    const std::string notice = std::to_string(window::kUiNoticeBackground.r) + "," +
                               std::to_string(window::kUiNoticeBackground.g) + "," +
                               std::to_string(window::kUiNoticeBackground.b);
    testing::Xvfb server;
    ASSERT_TRUE(server.ready());
    TempDir temp;
    const std::string missing = (temp.path() / "removed-ui").string();
    auto substitute = [&](std::string text) {
        if (auto at = text.find("{missing}"); at != std::string::npos) text.replace(at, 9, missing);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(substitute(a));
    args.insert(args.end(), {"--size", "800x600"});
    const fs::path errors = temp.path() / "stderr.txt";
    Probe probe(server.display(), temp.path() / "data", errors, args);
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(pixel_becomes(server.display(), temp.path() / "shot.png", 400, 300, notice), notice);
    EXPECT_NE(read_text(errors).find(substitute(GetParam().log_line)), std::string::npos)
        << read_text(errors);
}

INSTANTIATE_TEST_SUITE_P(
    ShellProbe, NoticeWhenThereIsNoUi,
    ::testing::Values(
        NoticeCase{"MissingBundle", {"--bundle", "{missing}"}, "UI bundle not found: {missing}"},
        NoticeCase{"UnreachableDevServer",
                   {"--url", "http://localhost:34256/", "--ui-target", "dev"},
                   "UI dev server not reachable: http://localhost:34256/"}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
