#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "velmora/log/output.hpp"
#include "velmora/log/session_lock.hpp"

namespace velmora::log {

struct FileOutputConfig {
    LevelFilter level = LevelFilter::Info;
    std::string name;
    std::filesystem::path session_directory;
};

// The process's own log file in the current session: the header line, then one record line per
// record, each handed to the OS before `log` returns (no buffer of our own, so a crash keeps
// every record logged so far). Holds the session lock shared while it exists.
class FileOutput final : public LogOutput {
public:
    FileOutput(FileOutputConfig config, SessionLock lock, UniqueFd file,
               std::filesystem::path file_path);

    bool enabled(const Metadata& metadata) const override;
    void log(const Record& record) override;
    void flush() override;

    // Writes a record line with the given time (Unix milliseconds); `log` uses the clock.
    void write_record(Level level, std::string_view message, std::int64_t time_ms);

    const std::filesystem::path& path() const { return file_path_; }
    const FileOutputConfig& config() const { return config_; }

private:
    FileOutputConfig config_;
    SessionLock lock_;
    std::mutex mutex_;
    UniqueFd file_;
    std::filesystem::path file_path_;
};

// Unix time now, in milliseconds (floor).
std::int64_t unix_millis_now();

// Creates "<pid>-<n>.log" (smallest free n in 0..99) in the session directory, takes the session
// lock shared and writes the header line. Never creates the session directory.
Result<std::unique_ptr<FileOutput>> open_log_file(const FileOutputConfig& config);

// As above with an explicit process id (tests give a fixed one).
Result<std::unique_ptr<FileOutput>> open_log_file(const FileOutputConfig& config,
                                                  std::uint32_t pid);

}  // namespace velmora::log
