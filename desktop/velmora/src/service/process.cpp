#include "service/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "velmora/runtime/asio.hpp"
#include "velmora/runtime/runtime.hpp"

extern char** environ;

namespace velmora::service {

std::string ExitStatus::text() const {
    if (!signalled) return "exit code: " + std::to_string(value);
    const char* abbrev = ::sigabbrev_np(value);
    return "signal: " + std::to_string(value) + " (SIG" + (abbrev ? abbrev : "UNKNOWN") + ")";
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)),
      pid_(std::exchange(other.pid_, 0)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ServiceProcess& ServiceProcess::operator=(ServiceProcess&& other) noexcept {
    if (this != &other) {
        release();
        pidfd_ = std::exchange(other.pidfd_, -1);
        pid_ = std::exchange(other.pid_, 0);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ServiceProcess::~ServiceProcess() {
    release();
}

void ServiceProcess::release() noexcept {
    if (pidfd_ < 0) return;
    if (!status_) {
        (void)kill();
        (void)wait();
    }
    ::close(pidfd_);
    pidfd_ = -1;
}

Result<SpawnedChild> spawn_clean_child(std::string_view what,
                                       const std::vector<std::string>& arguments,
                                       const ChildStdio& stdio) {
    if (arguments.empty()) return Err("No program to start");
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (stdio.input_from_null) {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (stdio.output >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, stdio.output, STDOUT_FILENO);
    if (stdio.error >= 0) ::posix_spawn_file_actions_adddup2(&actions, stdio.error, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t empty, all;
    ::sigemptyset(&empty);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &empty);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return Error::from_errno("Failed to start " + std::string(what) + " " + args[0], rc);
    // Only we may reap the child, so its pid cannot be reused before the descriptor exists.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
        return Error::from_errno("Failed to hold " + std::string(what), e);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return SpawnedChild{pid, fd};
}

Result<ServiceProcess> ServiceProcess::spawn(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(executable.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = spawn_clean_child("service process", argv);
    if (!child.ok()) return std::move(child).error();
    ServiceProcess process;
    process.pidfd_ = child->pidfd;
    process.pid_ = child->pid;
    return process;
}

namespace {

runtime::Task<void> watch_descriptor(int fd, runtime::OneshotSender<Status> done) {
    asio::posix::stream_descriptor descriptor(runtime::io_context_of(), fd);
    auto ec =
        co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read, runtime::use_task);
    if (ec) {
        (void)done.send(Err("Failed to watch service process: " + ec.message()));
    } else {
        (void)done.send(ok());
    }
}

}  // namespace

runtime::OneshotReceiver<Status> ServiceProcess::watch_end() const {
    auto [tx, rx] = runtime::oneshot<Status>();
    if (status_) {
        (void)tx.send(ok());
        return std::move(rx);
    }
    const int copy = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        (void)tx.send(Error::from_errno("Failed to watch service process", errno));
        return std::move(rx);
    }
    runtime::spawn(watch_descriptor(copy, std::move(tx)));
    return std::move(rx);
}

Result<ExitStatus> ServiceProcess::wait() {
    if (status_) return *status_;
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) == 0) break;
        if (errno == EINTR) continue;
        return Error::from_errno("unable to wait for child exit status", errno);
    }
    ExitStatus status;
    status.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    status.value = info.si_status;
    status_ = status;
    return status;
}

Status ServiceProcess::kill() {
    if (status_) return ok();
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return ok();
    if (errno == ESRCH) return ok();  // ended already
    return Error::from_errno("Failed to kill service process", errno);
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Err("Failed to find the running executable: " + ec.message());
    return path;
}

}  // namespace velmora::service
