#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// What a child gets as its standard streams: an open descriptor of ours is duplicated onto the
// stream, -1 leaves ours in place; `input_from_null` reads /dev/null instead.
struct ChildStdio {
    bool input_from_null = false;
    int output = -1;
    int error = -1;
};

// A started child and the descriptor that holds it (close-on-exec).
struct SpawnedChild {
    pid_t pid = 0;
    int pidfd = -1;
};

// Starts `argv[0]` with `argv` as a clean child (`what` names it in errors: "Failed to start
// <what> <program>", "Failed to hold <what>"): only descriptors 0 to 2 reach it (not the
// listener, not another service's socket, not a lock file), its signal mask is empty and every
// signal has its default disposition. Environment and working directory are inherited. A child
// that cannot be held by a pidfd is killed and reaped before the error returns, so no pid is
// left to be reused under us.
Result<SpawnedChild> spawn_clean_child(std::string_view what, const std::vector<std::string>& argv,
                                       const ChildStdio& stdio = {});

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
