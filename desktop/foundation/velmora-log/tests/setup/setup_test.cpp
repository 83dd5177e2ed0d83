#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "../helpers.hpp"
#include "velmora/log/logger.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/runtime/thread.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;

namespace {

struct ChildResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `body` in a forked child with standard output and error sent to files.
ChildResult run_child(const std::function<int()>& body) {
    TempDir dir;
    const auto out_path = dir / "out", err_path = dir / "err";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::setenv("NO_COLOR", "1", 1);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

LoggerConfig config(const std::string& name, const fs::path& dir, LevelFilter level) {
    LoggerConfig c;
    c.level = level;
    c.name = name;
    c.target_filters = default_target_filters();
    c.directory = dir;
    c.breadcrumbs = true;
    return c;
}

}  // namespace

TEST(MasterLogger, OpensASessionThatAChildJoins) {
    TempDir logs;
    auto r = run_child([&] {
        if (!init_master_logger(config("main", logs.path(), LevelFilter::Info))) return 10;
        const char* id = std::getenv(kSessionIdVariable);
        if (id == nullptr) return 11;
        info("velmora", "Using execution scope: {}", "prod");
        debug("velmora", "not at info");
        // A slave started by this process joins the same session.
        // (A forked child inherits the installed logger, so it builds its own uninstalled.)
        auto slave = run_child([&] {
            auto logger = make_logger(config("task_worker", logs.path(), LevelFilter::Info));
            if (logger->outputs().size() != 3) return 20;
            logger->log(Record{Level::Warn, "velmora::service", "from the child"});
            return 0;
        });
        return slave.status == 0 ? 0 : 12;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(logs.path())) sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 1u);
    std::vector<std::string> headers;
    for (const auto& e : fs::directory_iterator(sessions[0])) {
        if (e.path().filename() == "lock") continue;
        auto content = read_file(e.path());
        headers.push_back(content.substr(0, content.find(',')));
        if (content.find("main") != std::string::npos) {
            EXPECT_NE(content.find(",\"level\":3,\"args\":\"Using execution scope: prod\"}\n"),
                      std::string::npos);
            EXPECT_EQ(content.find("not at info"), std::string::npos);
        }
    }
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers,
              (std::vector<std::string>{"{\"name\":\"main\"", "{\"name\":\"task_worker\""}));
    EXPECT_NE(r.out.find(" [INFO ] [main:"), std::string::npos);
    EXPECT_NE(r.out.find("] Using execution scope: prod\n"), std::string::npos);
}

TEST(MasterLogger, SecondInstallFailsAndMissingDirectoryIsAnError) {
    TempDir logs;
    auto r = run_child([&] {
        if (!build_logger(config("log", logs.path(), LevelFilter::Info))) return 10;
        auto again = build_logger(config("log", logs.path(), LevelFilter::Info));
        if (again.ok()) return 11;
        return 0;
    });
    EXPECT_EQ(r.status, 0);

    write_file(logs / "blocker", "a file where the log directory should be");
    auto blocked = run_child([&] {
        auto s = init_master_logger(config("main", logs / "blocker", LevelFilter::Info));
        return s.ok() ? 1 : 0;
    });
    EXPECT_EQ(blocked.status, 0);
}

TEST(PanicHook, UncaughtExceptionOnAnUnnamedThreadIsLoggedOnce) {
    TempDir logs;
    auto r = run_child([&] {
        ::unsetenv(kSessionIdVariable);
        if (!build_logger(config("main", logs.path(), LevelFilter::Info))) return 10;
        install_panic_hook();
        std::thread([] { throw 42; }).join();
        return 0;
    });
    EXPECT_EQ(r.status, 128 + SIGABRT);
    EXPECT_NE(r.err.find(" [ERROR] [main:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] thread '<unnamed>' panicked at '<non-text payload>': "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

TEST(PanicHook, NamedThreadKeepsItsFullName) {
    TempDir logs;
    auto r = run_child([&] {
        ::unsetenv(kSessionIdVariable);
        if (!build_logger(config("main", logs.path(), LevelFilter::Info))) return 10;
        install_panic_hook();
        std::thread([] {
            velmora::runtime::set_current_thread_name("a-thread-name-longer-than-fifteen");
            throw std::runtime_error("boom");
        }).join();
        return 0;
    });
    EXPECT_NE(r.err.find("thread 'a-thread-name-longer-than-fifteen' panicked at 'boom'"),
              std::string::npos)
        << r.err;
}
