#pragma once

// Crash reporting of every process outside the `dev` scope: errors, panics and native crashes
// go with the trail of log records that led to them (breadcrumbs) to the crash-report service
// named by the DSN setting. The client sends from a thread of its own; reporting never waits
// for the network. Without a DSN (the build's default) the client exists but sends nothing.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/base/error.hpp"
#include "velmora/error_reporting/event.hpp"
#include "velmora/log/logger.hpp"

namespace velmora::error_reporting {

inline constexpr std::string_view kLogTarget = "velmora_error_reporting";
inline constexpr const char* kDsnVariable = "VELMORA_CRASH_REPORT_DSN";
inline constexpr std::size_t kMaxBreadcrumbs = 100;
inline constexpr std::chrono::milliseconds kShutdownTimeout{2000};

struct CrashReportingConfig {
    std::string release;
    std::string service;
    bool enabled = false;
};

// What the set-up takes from the environment unless a caller (tests, tools) gives it.
struct CrashReportingOptions {
    // The DSN text; nothing: the environment variable over the build's setting.
    std::optional<std::string> dsn;
    // Where native crash files go; nothing: $XDG_DATA_HOME/velmora/crashes.
    std::optional<std::filesystem::path> crash_directory;
    // A CA bundle to trust in place of the system's (tests with a TLS loopback server).
    std::optional<std::filesystem::path> ca_file;
    // Send the crash files of earlier runs in the background (the main process does).
    std::optional<bool> send_pending_crashes;
};

class Client;

// Held by the entry until the role's work returns; dropping it closes the client, waiting at
// most 2 s for what is queued.
class CrashReportingGuard {
public:
    explicit CrashReportingGuard(std::shared_ptr<Client> client);
    CrashReportingGuard(CrashReportingGuard&&) noexcept = default;
    CrashReportingGuard& operator=(CrashReportingGuard&&) noexcept;
    CrashReportingGuard(const CrashReportingGuard&) = delete;
    CrashReportingGuard& operator=(const CrashReportingGuard&) = delete;
    ~CrashReportingGuard();

    // Waits at most `timeout` until what is queued now has been sent or dropped.
    bool flush(std::chrono::milliseconds timeout) const;

private:
    void close();
    std::shared_ptr<Client> client_;
};

// Nothing when `enabled` is false. Otherwise starts the client and binds it to the process-wide
// reporting context (the calling thread's), installs the panic capture, sets the tags `service`
// and `timezone` when the client has a DSN, and, with a DSN, the native crash handler.
// An environment DSN that does not parse is logged and gives a client without DSN; a bad
// built-in DSN ends the process (a build fault).
std::optional<CrashReportingGuard> init_crash_reporting(CrashReportingConfig config,
                                                        CrashReportingOptions options = {});

// The DSN text in force: the environment variable when set, else the build's setting.
std::string configured_dsn();

// True when the calling thread's reporting context has a client with a DSN that is not closed.
bool is_active();

void report_error_chain(const Error& error);
void report_error_with_message(const Error& error, std::string_view message);
void add_log_breadcrumb(std::string type, std::string message, log::BreadcrumbLevel level);

// A panic (uncaught exception, std::terminate, a fatal stop): one fatal event with the message
// and the calling thread's stack, then a wait of at most 2 s for the queue.
void capture_panic(std::string_view message);

// Sends the crash files of earlier runs through the calling thread's client; with `wait`, waits
// until they are answered (at most `timeout`). Returns how many were queued.
std::size_t send_pending_crash_files(std::chrono::milliseconds timeout, bool wait);

// The calling thread's current scope, for tests: its tags, extras and breadcrumbs.
struct ScopeView {
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<Breadcrumb> breadcrumbs;
};
ScopeView current_scope();

// The machine's time zone as the crash reports name it ("Unknown" when it cannot be read).
std::string machine_timezone();

}  // namespace velmora::error_reporting
