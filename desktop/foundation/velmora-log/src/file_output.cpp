#include "velmora/log/file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "velmora/log/record.hpp"

namespace velmora::log {

namespace {

// Writes all of `data`; false on the first failure.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::int64_t unix_millis_now() {
    using namespace std::chrono;
    return floor<milliseconds>(system_clock::now().time_since_epoch()).count();
}

FileOutput::FileOutput(FileOutputConfig config, SessionLock lock, UniqueFd file,
                       std::filesystem::path file_path)
    : config_(std::move(config)),
      lock_(std::move(lock)),
      file_(std::move(file)),
      file_path_(std::move(file_path)) {}

bool FileOutput::enabled(const Metadata& metadata) const {
    return passes(metadata.level, config_.level);
}

void FileOutput::log(const Record& record) {
    if (!passes(record.level, config_.level)) return;
    write_record(record.level, record.message, unix_millis_now());
}

void FileOutput::write_record(Level level, std::string_view message, std::int64_t time_ms) {
    // The line is built before the lock; only the write itself is serialised.
    std::string line;
    line.reserve(message.size() + 48);
    append_record_line(line, time_ms, number(level), message);
    line.push_back('\n');
    std::lock_guard guard(mutex_);
    (void)write_all(file_.get(), line);
}

void FileOutput::flush() {
    std::lock_guard guard(mutex_);
}

Result<std::unique_ptr<FileOutput>> open_log_file(const FileOutputConfig& config) {
    return open_log_file(config, static_cast<std::uint32_t>(::getpid()));
}

Result<std::unique_ptr<FileOutput>> open_log_file(const FileOutputConfig& config,
                                                  std::uint32_t pid) {
    struct stat st;
    if (::stat(config.session_directory.c_str(), &st) != 0) {
        return Err("Log directory does not exist");
    }
    SessionLock lock = TRY(lock_session_shared(config.session_directory));
    for (int n = 0; n < 100; ++n) {
        auto path =
            config.session_directory / (std::to_string(pid) + "-" + std::to_string(n) + ".log");
        if (::stat(path.c_str(), &st) == 0) continue;
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return Err(os_error(errno));
        UniqueFd file(fd);
        std::string header = header_line(config.name, pid);
        header.push_back('\n');
        if (!write_all(file.get(), header)) return Err(os_error(errno));
        return std::make_unique<FileOutput>(config, std::move(lock), std::move(file),
                                            std::move(path));
    }
    return Err("Failed to find a unique log file name");
}

}  // namespace velmora::log
