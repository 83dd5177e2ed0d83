#pragma once

// The process's logger: a level, target-prefix filters and up to three outputs (terminal, the
// session's log file, crash-report breadcrumbs). The main process is the master: it opens a new
// session and starts the collector. Every other process is a slave and joins the session named
// by VELMORA_LOG_SESSION_ID, or logs without a file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/log/output.hpp"

namespace velmora::log {

inline constexpr const char* kSessionIdVariable = "VELMORA_LOG_SESSION_ID";

struct TargetFilter {
    LevelFilter level;
    std::string prefix;
};

struct LoggerConfig {
    LevelFilter level = LevelFilter::Info;
    std::string name;
    std::vector<TargetFilter> target_filters;
    std::optional<std::filesystem::path> directory;
    std::size_t kept_sessions = 5;
    bool breadcrumbs = false;
};

// The eight filters (all at debug) that silence the GPU abstraction (core, hardware layer,
// shader compiler), the SQL toolkit, the streaming inference engine, the whisper binding, the
// transcription component and the ONNX Runtime binding.
std::vector<TargetFilter> default_target_filters();

// Crash-report breadcrumbs. Crash reporting fills the hook in; until then breadcrumbs are
// dropped.
enum class BreadcrumbLevel { Debug, Info, Warning, Error, Fatal };
using BreadcrumbHook = void (*)(std::string_view type, std::string_view message,
                                BreadcrumbLevel level);
void set_breadcrumb_hook(BreadcrumbHook hook) noexcept;

class BreadcrumbOutput final : public LogOutput {
public:
    bool enabled(const Metadata& metadata) const override;
    void log(const Record& record) override;
    void flush() override {}
};

class Logger final : public Sink {
public:
    Logger(LoggerConfig config, std::vector<std::unique_ptr<LogOutput>> outputs);

    bool enabled(const Metadata& metadata) const override;
    void log(const Record& record) override;
    void flush() override;

    const LoggerConfig& config() const { return config_; }
    const std::vector<std::unique_ptr<LogOutput>>& outputs() const { return outputs_; }

private:
    LoggerConfig config_;
    std::vector<std::unique_ptr<LogOutput>> outputs_;
};

// Builds the logger and its outputs from the configuration and the environment, without
// installing it. A file output that cannot be opened is reported on standard error as
// "Failed to initialize logger file output: …" and left out.
std::unique_ptr<Logger> make_logger(const LoggerConfig& config);

// Sets the global maximum level, builds the logger and installs it.
Status build_logger(const LoggerConfig& config);

// Names a new session (Unix seconds now), exports VELMORA_LOG_SESSION_ID, creates the session
// directory, installs the logger and starts the collector thread. Call it before the process
// starts any other thread.
Status init_master_logger(const LoggerConfig& config);

// Installs the logger; joins the session of VELMORA_LOG_SESSION_ID when there is one.
Status init_slave_logger(const LoggerConfig& config);

}  // namespace velmora::log
