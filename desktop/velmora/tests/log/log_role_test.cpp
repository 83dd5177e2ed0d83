// The `log` role and the session files, driven through the real executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    int code = -1;
    std::string out, err;
};

using velmora::test_support::slurp;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

class LogRole : public testing::Test {
protected:
    void SetUp() override {
        dir_ = velmora::test_support::make_temp_dir("velmora-log-role");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ / "data");
        // The fixture is copied: opening a session creates its lock file.
        fs::copy(fs::path(VELMORA_TEST_DIR) / "log/fixtures/logs", dir_ / "fixture",
                 fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the executable with standard output and error in files; `env` holds NAME=value
    // pairs of the test's own.
    pid_t start(const std::vector<std::string>& env, const std::vector<std::string>& args) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            ::unsetenv("VELMORA_LOG_SESSION_ID");
            ::unsetenv("VELMORA_EXECUTION_SCOPE");
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            std::string program = std::string(VELMORA_BIN_DIR) + "/velmora";
            argv.push_back(program.data());
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    }

    Outcome finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(dir_ / "out");
        r.err = slurp(dir_ / "err");
        return r;
    }

    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return finish(start(env, args));
    }

    fs::path logs() const { return dir_ / "data" / "velmora" / "logs"; }

    fs::path dir_;
};

TEST_F(LogRole, SlavesWriteIntoTheSessionOfTheirMaster) {
    // Without a session a utility role logs to the terminal only and leaves no session.
    Outcome alone = run({"dump-build-info"});
    ASSERT_EQ(alone.code, 0) << alone.err;
    EXPECT_TRUE(fs::is_directory(logs()));
    EXPECT_TRUE(fs::is_empty(logs()));

    // The main role is the master: it opens a session directory with its lock and its file.
    Outcome main = run({"main"});
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(logs())) sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 1u) << main.err;
    const fs::path session = sessions[0];
    EXPECT_TRUE(fs::exists(session / "lock"));

    // A child started with the exported session id joins it with a file of its own.
    Outcome child =
        run({"dump-build-info"}, {"VELMORA_LOG_SESSION_ID=" + session.filename().string()});
    ASSERT_EQ(child.code, 0) << child.err;
    std::vector<std::string> headers;
    for (const auto& e : fs::directory_iterator(session)) {
        if (e.path().filename() == "lock") continue;
        const std::string name = e.path().filename();
        const std::string pid = name.substr(0, name.find('-'));
        EXPECT_TRUE(name.ends_with("-0.log")) << name;
        headers.push_back(lines_of(slurp(e.path()))[0]);
        EXPECT_TRUE(headers.back().ends_with(",\"pid\":" + pid + "}")) << headers.back();
    }
    std::sort(headers.begin(), headers.end());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_TRUE(headers[0].starts_with("{\"name\":\"dump-build-info\",\"pid\":")) << headers[0];
    EXPECT_TRUE(headers[1].starts_with("{\"name\":\"main\",\"pid\":")) << headers[1];
}

TEST_F(LogRole, ListsSessionsOldestFirst) {
    Outcome r = run({"log", "--list", "--session", "1", "--watch", "--override-log-path",
                     (dir_ / "fixture").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Sessions:\n"
              " - +0000000005 (1970-01-01 00:00:05 UTC)\n"
              " - 1700000000 (2023-11-14 22:13:20 UTC)\n"
              " - 1700000100 (2023-11-14 22:15:00 UTC)\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LogRole, ShowsASessionMergedByTime) {
    Outcome r =
        run({"log", "--session", "1700000000", "--override-log-path", (dir_ / "fixture").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    auto lines = lines_of(r.out);
    const std::vector<std::string> expected = {
        "22:13:20 [INFO ] [main:100] Using execution scope: prod",
        "22:13:21 [DEBUG] [local_capture:101] Creating capture session",
        "22:13:22 [WARN ] [main:100] Slow effect handler: 12 ms",
        "22:13:23 [ERROR] [local_capture:101] Camera \"front\" lost",
        "retrying",
    };
    // Each file's records keep their order; across files the reader merges the heads it holds.
    std::vector<std::string> sorted = lines, sorted_expected = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted, sorted_expected) << r.out;
    EXPECT_LT(std::find(lines.begin(), lines.end(), expected[0]),
              std::find(lines.begin(), lines.end(), expected[2]));
    EXPECT_LT(std::find(lines.begin(), lines.end(), expected[1]),
              std::find(lines.begin(), lines.end(), expected[3]));

    // Without --session the newest session is shown.
    Outcome newest = run({"log", "--override-log-path", (dir_ / "fixture").string()});
    EXPECT_EQ(newest.out, "22:15:00 [INFO ] [main:7] newest\n");
    // A session without records ends at once.
    Outcome empty =
        run({"log", "-s", "+0000000005", "--override-log-path", (dir_ / "fixture").string()});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(LogRole, ShowsControlCharactersEscapedAndLeavesTheFileAsWritten) {
    const fs::path session = dir_ / "hostile" / "1700000200";
    fs::create_directories(session);
    const std::string file_text =
        "{\"name\":\"main\",\"pid\":9}\n"
        "{\"time\":1700000200000,\"level\":3,\"args\":\"open \\u001b]0;owned\\u0007 "
        "\\u001b[2J\"}\n";
    std::ofstream(session / "9-0.log") << file_text;
    Outcome r = run({"log", "--override-log-path", (dir_ / "hostile").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "22:16:40 [INFO ] [main:9] open \\x1b]0;owned\\x07 \\x1b[2J\n");
    EXPECT_EQ(slurp(session / "9-0.log"), file_text);
}

TEST_F(LogRole, EmptyOrMissingDirectory) {
    fs::create_directories(dir_ / "empty");
    for (const auto& path : {dir_ / "empty", dir_ / "missing"}) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"log", "--list"}, {"log"}, {"log", "--watch"}}) {
            args.push_back("--override-log-path");
            args.push_back(path.string());
            Outcome r = run(args);
            EXPECT_EQ(r.code, 0) << path << " " << args[1];
            EXPECT_EQ(r.out, "No sessions found\n");
            EXPECT_EQ(r.err, "");
        }
    }
    // The default log directory of a new user holds no session either.
    Outcome fresh = run({"log", "--list"});
    EXPECT_EQ(fresh.out, "No sessions found\n");
}

TEST_F(LogRole, FatalFailures) {
    // The id is compared as text: a leading zero finds nothing.
    for (const char* id : {"42", "01700000000"}) {
        Outcome r =
            run({"log", "--session", id, "--override-log-path", (dir_ / "fixture").string()});
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("panicked at 'No session found with the given id'"), std::string::npos)
            << r.err;
    }
    std::ofstream(dir_ / "fixture" / "1700000100" / "8-0.log");  // no header line
    Outcome headerless = run({"log", "--override-log-path", (dir_ / "fixture").string()});
    EXPECT_EQ(headerless.code, 101);
    EXPECT_NE(headerless.err.find("'Failed to open session: Failed to read header'"),
              std::string::npos)
        << headerless.err;

    fs::permissions(dir_ / "fixture", fs::perms::none);
    if (::access((dir_ / "fixture").c_str(), R_OK) != 0) {  // root reads anything
        Outcome unreadable =
            run({"log", "--list", "--override-log-path", (dir_ / "fixture").string()});
        EXPECT_EQ(unreadable.code, 101);
        EXPECT_NE(unreadable.err.find("Failed to list sessions: Permission denied"),
                  std::string::npos);
    }
    fs::permissions(dir_ / "fixture", fs::perms::owner_all);
}

TEST_F(LogRole, WatchSwitchesToANewerSession) {
    const fs::path fixture = dir_ / "fixture";
    pid_t pid = start({}, {"log", "--watch", "--override-log-path", fixture.string()});
    auto wait_for = [&](const std::string& text) {
        std::string out;
        for (int i = 0; i < 200 && out.find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
            out = slurp(dir_ / "out");
        }
        return out;
    };
    // The show runs on the newest session before the new one appears.
    wait_for("newest");
    // The new session appears whole (a session caught half-made is the reader's own case).
    fs::create_directory(dir_ / "staging");
    std::ofstream(dir_ / "staging" / "9-0.log")
        << "{\"name\":\"player\",\"pid\":9}\n"
           "{\"time\":1800000000000,\"level\":3,\"args\":\"after the switch\"}\n";
    fs::rename(dir_ / "staging", fixture / "1800000000");
    wait_for("after the switch");
    ::kill(-pid, SIGKILL);
    Outcome r = finish(pid);
    EXPECT_EQ(r.out,
              "22:15:00 [INFO ] [main:7] newest\n"
              "\n\nDETECTED NEW SESSION: 1800000000, SWITCHING TO IT\n\n\n"
              "08:00:00 [INFO ] [player:9] after the switch\n");
}

}  // namespace
