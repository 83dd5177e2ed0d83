#include "velmora/log/gc.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "text.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/log/session_lock.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::log {

namespace {

constexpr const char* kTarget = "velmora_log::logger::gc";

struct Candidate {
    std::string name;
    std::filesystem::path path;
    std::int64_t number;
};

}  // namespace

void collect_log_sessions(const std::filesystem::path& log_directory, std::size_t kept_sessions) {
    struct stat st;
    if (::stat(log_directory.c_str(), &st) != 0) return;
    DIR* dir = ::opendir(log_directory.c_str());
    if (dir == nullptr) {
        log_panic("Failed to read log directory: " + os_error(errno).chain_text());
        return;
    }
    std::vector<Candidate> candidates;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error(kTarget, "Failed to read log directory entry for GC: {}",
                      os_error(errno).chain_text());
                // readdir does not move past a failed entry; stop rather than loop.
            }
            break;
        }
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        const std::string name = lossy_utf8(raw);
        auto number = parse_i64(name);
        if (!number) {
            warn(kTarget, "Skipping invalid session directory GC: {}", debug_quoted(raw));
            continue;
        }
        candidates.push_back({std::string(raw), log_directory / std::string(raw), *number});
    }
    ::closedir(dir);

    if (candidates.size() <= kept_sessions) return;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
    const std::size_t handled = candidates.size() - kept_sessions;
    for (std::size_t i = 0; i < handled; ++i) {
        const Candidate& candidate = candidates[i];
        auto lock = try_lock_session_exclusive(candidate.path);
        if (!lock) {
            error(kTarget, "Failed to acquire lock for log session directory GC: {}",
                  lock.error().chain_text());
            continue;
        }
        std::error_code ec;
        std::filesystem::remove_all(candidate.path, ec);
        if (ec) {
            error(kTarget, "Failed to remove old log session directory GC: {} (os error {})",
                  ec.message(), ec.value());
        }
        lock->release();
    }
}

void start_log_gc_thread(const std::filesystem::path& log_directory, std::size_t kept_sessions) {
    try {
        std::thread thread([directory = log_directory, kept_sessions] {
            runtime::set_current_thread_name("log-gc");
            collect_log_sessions(directory, kept_sessions);
        });
        thread.detach();
    } catch (const std::system_error& e) {
        error(kTarget, "Failed to spawn log GC thread: {}", e.what());
    }
}

}  // namespace velmora::log
