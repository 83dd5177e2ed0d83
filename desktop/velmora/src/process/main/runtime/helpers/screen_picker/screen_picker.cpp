#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "service/process.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::main_runtime {

using screen_picker::ScreenPickerResult;
using screen_picker::ScreenPickerSelection;

Result<std::optional<ScreenPickerSelection>> parse_screen_picker_output(const std::string& output) {
    if (!is_valid_utf8(output)) return Err(std::string("Screen picker output is not valid UTF-8"));
    Result<ScreenPickerResult> result = json::from_text<ScreenPickerResult>(output);
    if (!result.ok()) return Err(std::move(result).error());
    if (result->is_error()) return Err("Failed to get screen picker result: " + result->as_error());
    if (result->is_canceled()) return std::optional<ScreenPickerSelection>();
    return std::optional<ScreenPickerSelection>(std::move(result->as_success()));
}

std::optional<PickedRegion> picked_region(const ScreenPickerSelection& selection) {
    if (!selection.is_region()) return std::nullopt;
    const auto& r = selection.as_region();
    return PickedRegion{r.display_id,
                        {r.logical_x, r.logical_y, r.logical_width, r.logical_height},
                        {r.physical_x, r.physical_y, r.physical_width, r.physical_height}};
}

namespace {

std::string_view mode_word(screen_picker::ScreenPickerMode mode) {
    switch (mode) {
        case screen_picker::ScreenPickerMode::Screen:
            return "screen";
        case screen_picker::ScreenPickerMode::Window:
            return "window";
        case screen_picker::ScreenPickerMode::Region:
            break;
    }
    return "region";
}

// The running child: held by a pidfd, so a kill never reaches a reused pid. Shared by the
// reading job (which reaps it) and the waiting task (which kills it when dropped early).
struct PickerChild {
    int pidfd = -1;
    int out = -1;
    int err = -1;
    std::atomic<bool> ended{false};
    ~PickerChild() {
        for (int fd : {pidfd, out, err})
            if (fd >= 0) ::close(fd);
    }
    void kill() const {
        if (!ended.load() && pidfd >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
};

// Kills the child when the task that waits for it goes away first.
struct KillUnlessEnded {
    std::shared_ptr<PickerChild> child;
    ~KillUnlessEnded() {
        if (child) child->kill();
    }
};

Result<std::shared_ptr<PickerChild>> spawn_picker(const std::filesystem::path& program,
                                                  screen_picker::ScreenPickerMode mode) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::from_errno("Failed to create pipe", errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return Error::from_errno("Failed to create pipe", e);
    }
    std::vector<std::string> args{program.string(), "screen-picker", "--mode",
                                  std::string(mode_word(mode))};
    auto spawned = service::spawn_clean_child(
        "screen picker", args,
        {.input_from_null = true, .output = out_pipe[1], .error = err_pipe[1]});
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    auto child = std::make_shared<PickerChild>();
    child->out = out_pipe[0];
    child->err = err_pipe[0];
    if (!spawned.ok()) return std::move(spawned).error();
    child->pidfd = spawned->pidfd;
    return child;
}

// Reads both pipes to their end (standard error is dropped), then reaps the child.
Result<std::string> read_and_reap(const std::shared_ptr<PickerChild>& child) {
    std::string output;
    std::array<char, 4096> buffer;
    std::array<pollfd, 2> fds{pollfd{child->out, POLLIN, 0}, pollfd{child->err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno("Failed to read screen picker output", errno);
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            if (i == 0) output.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(child->pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR) return Error::from_errno("Failed to wait for screen picker", errno);
    }
    child->ended.store(true);
    return output;
}

}  // namespace

runtime::Task<Result<std::optional<ScreenPickerSelection>>> run_screen_picker(
    screen_picker::ScreenPickerMode mode, ScreenPickerProgram program) {
    std::filesystem::path executable;
    if (program.program) {
        executable = *program.program;
    } else {
        std::error_code ec;
        executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) co_return Err("Failed to find the running executable: " + ec.message());
    }
    Result<std::shared_ptr<PickerChild>> spawned = spawn_picker(executable, mode);
    if (!spawned.ok()) co_return Err(std::move(spawned).error());
    KillUnlessEnded guard{*spawned};
    auto job = runtime::spawn_blocking([child = *spawned] { return read_and_reap(child); });
    Result<Result<std::string>> read = co_await std::move(job);
    if (!read.ok()) co_return Err(std::move(read).error());
    if (!read->ok()) co_return Err(std::move(*read).error());
    co_return parse_screen_picker_output(**read);
}

}  // namespace velmora::main_runtime
