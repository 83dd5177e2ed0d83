#include "velmora/log/logger.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "text.hpp"
#include "velmora/log/file_output.hpp"
#include "velmora/log/gc.hpp"
#include "velmora/log/terminal.hpp"

namespace velmora::log {

namespace {
std::atomic<BreadcrumbHook> g_breadcrumb_hook{nullptr};
// The session id names one directory inside the log directory; a value from the environment
// that would lead elsewhere (a path, "..", nothing) is taken as no session.
bool is_plain_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

}  // namespace

std::vector<TargetFilter> default_target_filters() {
    // The outside components' names are the ones they log under in this build.
    return {
        {LevelFilter::Debug, "gpu_core"},           {LevelFilter::Debug, "gpu_hal"},
        {LevelFilter::Debug, "shader_compiler"},    {LevelFilter::Debug, "sql_toolkit"},
        {LevelFilter::Debug, "stream_inference"},   {LevelFilter::Debug, "velmora_whisper_sys"},
        {LevelFilter::Debug, "velmora_transcribe"}, {LevelFilter::Debug, "onnxruntime"},
    };
}

void set_breadcrumb_hook(BreadcrumbHook hook) noexcept {
    g_breadcrumb_hook.store(hook, std::memory_order_release);
}

bool BreadcrumbOutput::enabled(const Metadata& metadata) const {
    return passes(metadata.level, LevelFilter::Info);
}

void BreadcrumbOutput::log(const Record& record) {
    if (!passes(record.level, LevelFilter::Info)) return;
    BreadcrumbHook hook = g_breadcrumb_hook.load(std::memory_order_acquire);
    if (hook == nullptr) return;
    BreadcrumbLevel level = BreadcrumbLevel::Info;
    if (record.level == Level::Error) level = BreadcrumbLevel::Error;
    if (record.level == Level::Warn) level = BreadcrumbLevel::Warning;
    hook("log", record.message, level);
}

Logger::Logger(LoggerConfig config, std::vector<std::unique_ptr<LogOutput>> outputs)
    : config_(std::move(config)), outputs_(std::move(outputs)) {}

bool Logger::enabled(const Metadata& metadata) const {
    return passes(metadata.level, config_.level);
}

void Logger::log(const Record& record) {
    if (!passes(record.level, config_.level)) return;
    for (const TargetFilter& filter : config_.target_filters) {
        // A byte-wise prefix: "velmora_transcribe" also matches "velmora_transcriber".
        if (record.target.starts_with(filter.prefix) && passes(record.level, filter.level)) {
            return;
        }
    }
    for (const auto& output : outputs_) output->log(record);
}

void Logger::flush() {
    for (const auto& output : outputs_) output->flush();
}

std::unique_ptr<Logger> make_logger(const LoggerConfig& config) {
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<TerminalOutput>(config.level, config.name));
    const char* session = std::getenv(kSessionIdVariable);
    if (session != nullptr && is_valid_utf8(session) && is_plain_name(session) &&
        config.directory) {
        FileOutputConfig file_config{config.level, config.name, *config.directory / session};
        auto file = open_log_file(file_config);
        if (file) {
            outputs.push_back(std::move(file).value());
        } else {
            std::string message =
                "Failed to initialize logger file output: " + file.error().chain_text() + "\n";
            std::fwrite(message.data(), 1, message.size(), stderr);
        }
    }
    if (config.breadcrumbs) outputs.push_back(std::make_unique<BreadcrumbOutput>());
    return std::make_unique<Logger>(config, std::move(outputs));
}

Status build_logger(const LoggerConfig& config) {
    set_max_level(config.level);
    return install_sink(make_logger(config));
}

Status init_master_logger(const LoggerConfig& config) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(system_clock::now().time_since_epoch());
    const std::string session_id = std::to_string(seconds.count());
    ::setenv(kSessionIdVariable, session_id.c_str(), 1);
    if (config.directory) {
        const auto session_directory = *config.directory / session_id;
        struct stat st;
        if (::stat(session_directory.c_str(), &st) != 0) {
            std::error_code ec;
            std::filesystem::create_directories(session_directory, ec);
            if (ec) return Err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        }
    }
    Status built = build_logger(config);
    if (built && config.directory) start_log_gc_thread(*config.directory, config.kept_sessions);
    return built;
}

Status init_slave_logger(const LoggerConfig& config) {
    return build_logger(config);
}

}  // namespace velmora::log
