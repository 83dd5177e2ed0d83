#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::service {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    bool signalled = false;
    int value = 0;  // exit code or signal number

    bool success() const noexcept { return !signalled && value == 0; }
    // "exit code: N" or "signal: N (SIGNAME)".
    std::string text() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A child process held by a pidfd: readable once the child has ended, reaped through the
// descriptor, killed through it (so a reused pid is never hit). Destroying it while the child
// still runs kills and reaps the child.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ServiceProcess(ServiceProcess&& other) noexcept;
    ServiceProcess& operator=(ServiceProcess&& other) noexcept;
    ~ServiceProcess();

    // Starts `executable` with `arguments` (argv[1..]). Only descriptors 0 to 2 reach the child;
    // its signal mask is empty and every signal has its default disposition. Environment and
    // working directory are inherited.
    static Result<ServiceProcess> spawn(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments);

    pid_t pid() const noexcept { return pid_; }
    bool running() const noexcept { return pidfd_ >= 0 && !status_; }

    // Fires once the child has ended (without reaping it): a task of the calling run time
    // watches a descriptor of its own. Empty when it cannot be watched (the error is sent).
    runtime::OneshotReceiver<Status> watch_end() const;
    // Reaps the child, waiting for its end; the status once reaped.
    Result<ExitStatus> wait();
    // SIGKILL through the descriptor. A child that has ended but is not reaped yet counts as
    // killed.
    Status kill();

private:
    void release() noexcept;
    int pidfd_ = -1;
    pid_t pid_ = 0;
    std::optional<ExitStatus> status_;
};

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace velmora::service
