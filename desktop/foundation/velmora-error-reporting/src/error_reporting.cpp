#include "velmora/error_reporting/error_reporting.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "client.hpp"
#include "native_crash.hpp"
#include "velmora/analytics/analytics.hpp"
#include "velmora/error_reporting/crash_file.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/runtime/thread.hpp"

#ifndef VELMORA_CRASH_REPORT_DSN
#define VELMORA_CRASH_REPORT_DSN ""
#endif

namespace velmora::error_reporting {

namespace {

// A reporting context: the client and a stack of scopes, guarded by a read-write lock.
struct Hub {
    mutable std::shared_mutex mutex;
    std::shared_ptr<Client> client;
    std::vector<Scope> stack{1};
};

// The process-wide context belongs to the thread that first uses crash reporting (the entry's,
// which sets it up); every other thread makes its own from it on first use.
Hub& process_hub() {
    static Hub* hub = new Hub();
    return *hub;
}
std::thread::id process_hub_owner() {
    static const std::thread::id owner = std::this_thread::get_id();
    return owner;
}
thread_local std::unique_ptr<Hub> t_hub;

Hub& current_hub() {
    if (std::this_thread::get_id() == process_hub_owner()) return process_hub();
    if (!t_hub) {
        auto hub = std::make_unique<Hub>();
        Hub& process = process_hub();
        std::shared_lock lock(process.mutex);
        hub->client = process.client;
        hub->stack = {process.stack.back()};
        t_hub = std::move(hub);
    }
    return *t_hub;
}

// The active client of the calling thread, with a copy of its current scope.
std::shared_ptr<Client> active_client(Hub& hub, Scope* scope) {
    std::shared_lock lock(hub.mutex);
    if (!hub.client || !hub.client->active()) return nullptr;
    if (scope) *scope = hub.stack.back();
    return hub.client;
}

void capture_on(Hub& hub, Event event) {
    Scope scope;
    if (auto client = active_client(hub, &scope)) client->capture(std::move(event), &scope);
}

void breadcrumb_hook(std::string_view type, std::string_view message, log::BreadcrumbLevel level) {
    add_log_breadcrumb(std::string(type), std::string(message), level);
}

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminate_hook_installed{false};
thread_local bool t_in_terminate = false;

void terminate_hook() {
    if (!t_in_terminate) {
        t_in_terminate = true;
        std::string payload = "terminate called without an active exception";
        if (std::exception_ptr current = std::current_exception()) {
            payload = log::kOpaquePayload;
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                payload = e.what();
            } catch (const std::string& s) {
                payload = s;
            } catch (const char* s) {
                payload = s;
            } catch (...) {
            }
        }
        capture_panic(payload);
    }
    // Logging's handling runs next and ends the process as it would have.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// A client's native crash handler and pending-file sending belong to the guard that closes it.
std::atomic<Client*> g_native_owner{nullptr};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool process_alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// Crash files claimed by a process that has ended go back to the queue.
void release_stale_claims(const std::filesystem::path& directory) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        const auto marker = name.find(".crash.sending-");
        if (marker == std::string::npos) continue;
        long pid = 0;
        try {
            pid = std::stol(name.substr(marker + 15));
        } catch (const std::exception&) {
        }
        if (process_alive(pid)) continue;
        std::filesystem::rename(entry.path(), directory / name.substr(0, marker + 6), ec);
    }
}

// At most 20 wait; the oldest go first.
void prune(const std::filesystem::path& directory) {
    auto files = pending_crash_files(directory);
    std::error_code ec;
    for (std::size_t i = 0; i + kMaxPendingCrashFiles < files.size(); ++i)
        std::filesystem::remove(files[i], ec);
}

std::size_t queue_pending(const std::shared_ptr<Client>& client,
                          const std::filesystem::path& directory) {
    if (!client || !client->active()) return 0;
    release_stale_claims(directory);
    prune(directory);
    std::size_t queued = 0;
    for (const auto& path : pending_crash_files(directory)) {
        std::filesystem::path claimed = path;
        claimed += ".sending-" + std::to_string(::getpid());
        std::error_code ec;
        // Another process that sends at the same time takes the file first, or we do.
        std::filesystem::rename(path, claimed, ec);
        if (ec) continue;
        Result<CrashFile> crash = parse_crash_file(read_file(claimed));
        if (!crash.ok()) {
            log::warn(kLogTarget, "Dropping unreadable crash file {}: {}",
                      analytics::scrub_free_text(path.filename().string()),
                      crash.error().chain_text());
            std::filesystem::remove(claimed, ec);
            continue;
        }
        auto done = [claimed, path](bool answered) {
            std::error_code e;
            if (answered) {
                std::filesystem::remove(claimed, e);
            } else {
                std::filesystem::rename(claimed, path, e);
            }
        };
        switch (client->capture(crash_event(*crash), nullptr, done)) {
            case Captured::Queued:
                ++queued;
                break;
            case Captured::Filtered:
                std::filesystem::remove(claimed, ec);
                break;
            case Captured::Inactive:
            case Captured::Dropped:
                std::filesystem::rename(claimed, path, ec);
                break;
        }
    }
    return queued;
}

std::filesystem::path g_crash_directory;  // set by the set-up, read after it
std::mutex g_crash_directory_mutex;

std::filesystem::path crash_directory() {
    std::lock_guard lock(g_crash_directory_mutex);
    return g_crash_directory;
}

}  // namespace

CrashReportingGuard::CrashReportingGuard(std::shared_ptr<Client> client)
    : client_(std::move(client)) {}

CrashReportingGuard& CrashReportingGuard::operator=(CrashReportingGuard&& other) noexcept {
    if (this != &other) {
        close();
        client_ = std::move(other.client_);
    }
    return *this;
}

CrashReportingGuard::~CrashReportingGuard() {
    close();
}

bool CrashReportingGuard::flush(std::chrono::milliseconds timeout) const {
    return client_ ? client_->flush(timeout) : true;
}

void CrashReportingGuard::close() {
    if (!client_) return;
    Client* owner = client_.get();
    if (g_native_owner.compare_exchange_strong(owner, nullptr)) native::uninstall();
    client_->close(kShutdownTimeout);
    client_.reset();
}

std::string configured_dsn() {
    if (const char* value = std::getenv(kDsnVariable)) return value;
    return VELMORA_CRASH_REPORT_DSN;
}

std::string machine_timezone() {
    return analytics::read_timezone();
}

std::optional<CrashReportingGuard> init_crash_reporting(CrashReportingConfig config,
                                                        CrashReportingOptions options) {
    if (!config.enabled) return std::nullopt;
    Hub& hub = current_hub();

    Client::Settings settings;
    settings.release = config.release;
    settings.ca_file = options.ca_file;
    const bool from_build = !options.dsn && std::getenv(kDsnVariable) == nullptr;
    const std::string dsn_text = options.dsn ? *options.dsn : configured_dsn();
    if (!dsn_text.empty()) {
        Result<Dsn> dsn = parse_dsn(dsn_text);
        if (dsn.ok()) {
            settings.dsn = std::move(*dsn);
        } else if (from_build) {
            // The built-in DSN is part of the program: a bad one is a build fault.
            log::error(kLogTarget, "Invalid crash-report DSN built into the program: {}",
                       dsn.error().chain_text());
            log::flush();
            std::fprintf(stderr, "Invalid crash-report DSN built into the program: %s\n",
                         dsn.error().chain_text().c_str());
            std::exit(101);
        } else {
            log::error(kLogTarget, "Invalid crash-report DSN in {}, crash reports are off: {}",
                       kDsnVariable, dsn.error().chain_text());
        }
    }
    auto client = std::make_shared<Client>(std::move(settings));
    const std::string timezone = machine_timezone();
    {
        std::unique_lock lock(hub.mutex);
        hub.client = client;
        hub.stack.assign(1, Scope{});
        if (client->active()) {
            hub.stack.back().tags["service"] = config.service;
            hub.stack.back().tags["timezone"] = timezone;
        }
    }
    if (!g_terminate_hook_installed.exchange(true))
        g_previous_terminate = std::set_terminate(&terminate_hook);
    log::set_breadcrumb_hook(&breadcrumb_hook);

    if (client->active()) {
        auto directory =
            options.crash_directory ? options.crash_directory : default_crash_directory();
        if (directory) {
            {
                std::lock_guard lock(g_crash_directory_mutex);
                g_crash_directory = *directory;
            }
            if (native::install({*directory, config.release, config.service, timezone})) {
                g_native_owner.store(client.get());
            } else {
                log::warn(kLogTarget, "Native crash handler not installed: no crash directory");
            }
            const bool send = options.send_pending_crashes.value_or(config.service == "main");
            if (send) {
                try {
                    std::thread([client, dir = *directory] {
                        runtime::set_current_thread_name("crash-upload");
                        queue_pending(client, dir);
                    }).detach();
                } catch (const std::system_error&) {
                }
            }
        }
    }
    return CrashReportingGuard(std::move(client));
}

bool is_active() {
    return active_client(current_hub(), nullptr) != nullptr;
}

void report_error_chain(const Error& error) {
    Hub& hub = current_hub();
    if (!active_client(hub, nullptr)) return;
    Event event = new_event(Level::Error);
    event.exceptions = exception_records(error);
    capture_on(hub, std::move(event));
}

void report_error_with_message(const Error& error, std::string_view message) {
    Hub& hub = current_hub();
    if (!active_client(hub, nullptr)) return report_error_chain(error);
    {
        std::unique_lock lock(hub.mutex);
        Scope pushed = hub.stack.back();
        pushed.extra["message"] = std::string(message);
        hub.stack.push_back(std::move(pushed));
    }
    report_error_chain(error);
    std::unique_lock lock(hub.mutex);
    if (hub.stack.size() > 1) hub.stack.pop_back();
}

void add_log_breadcrumb(std::string type, std::string message, log::BreadcrumbLevel level) {
    Hub& hub = current_hub();
    std::unique_lock lock(hub.mutex);
    if (!hub.client || !hub.client->active()) return;
    const Level crumb_level = level_from_breadcrumb(level);
    if (native::installed()) {
        native::ensure_alternate_stack();
        native::remember_breadcrumb(crumb_level, message);
    }
    auto& crumbs = hub.stack.back().breadcrumbs;
    crumbs.push_back(
        {std::chrono::system_clock::now(), std::move(type), std::move(message), crumb_level});
    while (crumbs.size() > kMaxBreadcrumbs) crumbs.pop_front();
}

void capture_panic(std::string_view message) {
    Hub& hub = current_hub();
    Scope scope;
    auto client = active_client(hub, &scope);
    if (!client) return;
    Event event = new_event(Level::Fatal);
    event.exceptions.push_back({"panic", std::string(message), capture_frames(2)});
    const Captured captured = client->capture(std::move(event), &scope);
    // A panic the filter dropped is handled too: the abort that ends it must not come back as
    // a crash file that the filter would no longer recognise.
    if (captured == Captured::Queued || captured == Captured::Filtered)
        native::mark_panic_reported();
    if (captured == Captured::Queued) client->flush(kShutdownTimeout);
}

std::size_t send_pending_crash_files(std::chrono::milliseconds timeout, bool wait) {
    Hub& hub = current_hub();
    auto client = active_client(hub, nullptr);
    const auto directory = crash_directory();
    if (!client || directory.empty()) return 0;
    const std::size_t queued = queue_pending(client, directory);
    if (wait) client->flush(timeout);
    return queued;
}

ScopeView current_scope() {
    Hub& hub = current_hub();
    std::shared_lock lock(hub.mutex);
    const Scope& scope = hub.stack.back();
    return {scope.tags, scope.extra, {scope.breadcrumbs.begin(), scope.breadcrumbs.end()}};
}

}  // namespace velmora::error_reporting
