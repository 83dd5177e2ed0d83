#pragma once

// The crash-report client: fills events with the scope's and its own data, passes them through
// the before-send filter and queues their envelopes for a sender thread of its own, which posts
// them over velmora-http. Capturing never waits for the network.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/error_reporting/dsn.hpp"
#include "velmora/error_reporting/event.hpp"

namespace velmora::error_reporting {

struct Scope {
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::deque<Breadcrumb> breadcrumbs;
};

// Envelopes waiting beyond this many are dropped: a burst of reports must not hold memory
// while the service is slow.
inline constexpr std::size_t kMaxQueuedEnvelopes = 100;
inline constexpr std::chrono::seconds kRequestTimeLimit{30};

enum class Captured { Queued, Filtered, Inactive, Dropped };

class Client {
public:
    struct Settings {
        std::optional<Dsn> dsn;
        std::string release;
        std::optional<std::filesystem::path> ca_file;
    };
    // Told whether the service answered (any status) once the envelope has been sent or dropped.
    using Done = std::function<void(bool answered)>;

    explicit Client(Settings settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool has_dsn() const { return settings_.dsn.has_value(); }
    bool active() const;
    const std::string& release() const { return settings_.release; }

    // `scope` null: the event's own tags and breadcrumbs only (crash files of earlier runs).
    Captured capture(Event event, const Scope* scope, Done done = {});
    bool flush(std::chrono::milliseconds timeout);
    void close(std::chrono::milliseconds timeout);

    // What the client and its sender thread share (the sender never holds the client).
    struct Shared;

private:
    void start_sender();

    Settings settings_;
    // Read on every breadcrumb: no lock.
    std::atomic<bool> closed_{false};
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::error_reporting
