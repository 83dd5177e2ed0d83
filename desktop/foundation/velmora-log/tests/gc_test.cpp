#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "helpers.hpp"
#include "velmora/log/gc.hpp"
#include "velmora/log/session_lock.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;

namespace {

// Another process that holds a session's lock shared, the way a writer does (`flock -s`).
class SharedLockHolder {
public:
    explicit SharedLockHolder(const fs::path& session) {
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        const std::string lock = (session / "lock").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::close(pipe_fds[0]);
            ::execlp("flock", "flock", "-s", lock.c_str(), "sh", "-c", "echo ready; exec sleep 60",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        char buf[6] = {};
        EXPECT_EQ(::read(pipe_fds[0], buf, 6), 6);
        EXPECT_EQ(std::string(buf, 6), "ready\n");
        ::close(pipe_fds[0]);
    }
    ~SharedLockHolder() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void make_session(const fs::path& dir) {
    fs::create_directories(dir);
    write_file(dir / "1-0.log", "{\"name\":\"main\",\"pid\":1}\n");
}

}  // namespace

TEST(LogGc, KeepsTheFiveNewestAndAnySessionStillBeingWritten) {
    TempDir logs;
    for (int id = 1000; id < 1007; ++id) make_session(logs / std::to_string(id));
    SharedLockHolder writer(logs / "1000");
    capture().take();

    collect_log_sessions(logs.path(), 5);

    EXPECT_EQ(names_in(logs.path()),
              (std::vector<std::string>{"1000", "1002", "1003", "1004", "1005", "1006"}));
    auto records = capture().take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_EQ(records[0].target, "velmora_log::logger::gc");
    EXPECT_EQ(records[0].message,
              "Failed to acquire lock for log session directory GC: operation would block");
}

TEST(LogGc, NamesAndEntriesThatAreNoSessions) {
    TempDir logs;
    // Candidates: +12, -3, 007, 07 (equal to 7: listing order decides), 100 is a file.
    for (const char* name : {"+12", "-3", "007", "20", "21", "22", "23"}) make_session(logs / name);
    write_file(logs / "100", "not a directory");
    const char* invalid[] = {"12a",       "1.5",    "+", " 12", "9223372036854775808",
                             "notes.txt", "bad\xff"};
    for (const char* name : invalid) fs::create_directory(logs / name);
    capture().take();

    collect_log_sessions(logs.path(), 5);

    // Sorted: -3, 007, +12, 20, 21, 22, 23, 100 → the three oldest are handled.
    auto names = names_in(logs.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), "-3"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "007"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "+12"), 0);
    for (const char* kept : {"20", "21", "22", "23", "100"})
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
    for (const char* name : invalid) EXPECT_TRUE(fs::exists(logs / name)) << name;

    auto records = capture().take();
    std::vector<std::string> warnings;
    for (const auto& r : records) {
        EXPECT_EQ(r.level, Level::Warn) << r.message;
        warnings.push_back(r.message);
    }
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Skipping invalid session directory GC: \" 12\"",
                            "Skipping invalid session directory GC: \"+\"",
                            "Skipping invalid session directory GC: \"1.5\"",
                            "Skipping invalid session directory GC: \"12a\"",
                            "Skipping invalid session directory GC: \"9223372036854775808\"",
                            "Skipping invalid session directory GC: \"bad\\xFF\"",
                            "Skipping invalid session directory GC: \"notes.txt\"",
                        }));
}

TEST(LogGc, FileNamedLikeASessionAndSessionWithoutLockFile) {
    TempDir logs;
    write_file(logs / "1", "a file");
    fs::create_directory(logs / "2");  // no lock file, removed by hand
    for (int id = 10; id < 15; ++id) make_session(logs / std::to_string(id));
    capture().take();

    collect_log_sessions(logs.path(), 5);

    EXPECT_TRUE(fs::exists(logs / "1"));
    EXPECT_FALSE(fs::exists(logs / "2"));
    auto records = capture().take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("Failed to acquire lock for log session directory GC: "
                                       "Not a directory",
                                       0),
              0u)
        << records[0].message;
}

TEST(LogGc, MissingDirectoryAndFewSessionsDoNothing) {
    TempDir logs;
    capture().take();
    collect_log_sessions(logs / "missing", 5);
    for (int id = 1; id <= 5; ++id) make_session(logs / std::to_string(id));
    collect_log_sessions(logs.path(), 5);
    EXPECT_EQ(names_in(logs.path()).size(), 5u);
    EXPECT_TRUE(capture().take().empty());
}
