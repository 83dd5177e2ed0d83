#include "tasks/recover_media.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tasks/builtin.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::tasks {

namespace {

constexpr std::size_t kProgressCapacity = 8;

Error os_error_text(int errnum) {
    return Error(std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")");
}

Status sync_path(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(os_error_text(errno));
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return Err(os_error_text(saved));
    return ok();
}

task::TaskError other(std::string text) {
    return task::TaskError::other(std::move(text));
}

}  // namespace

RecoveryFileSteps system_recovery_file_steps() {
    RecoveryFileSteps steps;
    steps.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (::rename(from.c_str(), to.c_str()) != 0) return Status(Err(os_error_text(errno)));
        return ok();
    };
    steps.remove = [](const std::filesystem::path& path) {
        if (::unlink(path.c_str()) != 0) return Status(Err(os_error_text(errno)));
        return ok();
    };
    steps.sync = sync_path;
    return steps;
}

std::filesystem::path kept_old_path(const std::filesystem::path& path) {
    std::filesystem::path kept = path;
    kept.replace_extension("velmora-old");
    return kept;
}

runtime::Task<task::ExecutorOutcome<task::RecoverMediaTaskResult>> run_recover_media_task(
    const task::RecoverMediaTaskArgs& args, task::TaskContextPtr context) {
    auto running = run_recover_media_task(args, std::move(context), recovery::recover_recording,
                                          system_recovery_file_steps());
    co_return co_await std::move(running);
}

runtime::Task<task::ExecutorOutcome<task::RecoverMediaTaskResult>> run_recover_media_task(
    const task::RecoverMediaTaskArgs& args, task::TaskContextPtr context, RecoveryRoutine routine,
    RecoveryFileSteps steps) {
    std::string text = args.path;
    // A trailing separator names the same file.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path path(text);
    if (text.empty() || (path.has_root_directory() && path.relative_path().empty())) {
        co_return other("Failed to get input file directory");
    }
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "..") co_return other("Failed to get input file name");
    const std::filesystem::path directory = path.parent_path();
    const std::filesystem::path temporary = directory / ("recovery-" + lossy_utf8(name.native()));

    auto channel = runtime::broadcast<float>(kProgressCapacity);
    auto executor = co_await runtime::current_executor();
    (void)runtime::spawn(
        executor, forward_progress(context, std::move(channel.receiver), recover_media_progress()));
    recovery::RecoveryRequest request{path, temporary, std::move(channel.sender)};
    // The copy runs on the blocking pool, so its progress leaves while it copies.
    auto copying = runtime::spawn_blocking(
        executor,
        [routine, request = std::move(request)]() mutable { return routine(std::move(request)); });
    Result<Result<double>> copied = co_await copying.join();
    if (!copied.ok()) co_return other(copied.error().message());
    if (!copied->ok()) co_return other(copied->error().message());
    const double duration = **copied;

    auto moving = runtime::spawn_blocking(executor, [=]() -> Status {
        // The new file reaches the disk before it takes the recording's place, so a power cut
        // never leaves an empty recording behind.
        if (Status synced = steps.sync(temporary); !synced.ok()) return synced;
        const std::filesystem::path kept = kept_old_path(path);
        if (Status first = steps.rename(path, kept); !first.ok()) return first;
        if (Status second = steps.rename(temporary, path); !second.ok()) {
            // Put the recording back where everything looks for it.
            (void)steps.rename(kept, path);
            return second;
        }
        (void)steps.sync(directory.empty() ? std::filesystem::path(".") : directory);
        return steps.remove(kept);
    });
    Result<Status> moved = co_await moving.join();
    if (!moved.ok()) co_return other(moved.error().message());
    if (!moved->ok()) co_return other(moved->error().message());
    co_return task::RecoverMediaTaskResult{duration};
}

}  // namespace velmora::tasks
