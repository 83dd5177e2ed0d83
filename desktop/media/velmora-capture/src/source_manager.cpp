#include "velmora/capture/source_manager.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmora/capture/camera_source.hpp"
#include "velmora/capture/microphone_source.hpp"
#include "velmora/capture/screen_source.hpp"
#include "velmora/capture/sources.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::capture {

namespace {

constexpr std::string_view kTarget = "velmora_capture::linux::source";

enum KindGroup { kMicrophones = 0, kCameras = 1, kScreens = 2 };

KindGroup group_of(SourceKind kind) {
    switch (kind) {
        case SourceKind::Microphone:
            return kMicrophones;
        case SourceKind::Camera:
            return kCameras;
        case SourceKind::Display:
        case SourceKind::Window:
            break;
    }
    return kScreens;
}

// A fresh enumeration, made without the list's lock.
struct Enumerated {
    CaptureSourceList entries;
    std::array<bool, 3> failed{};
};

Enumerated enumerate_sources(const SourceEnumerations& enumerations) {
    const bool camera = check_camera_permission();
    const bool microphone = check_microphone_permission();
    const bool screen = check_screen_capture_permission();
    Enumerated out;
    const SourceEnumeration* kinds[] = {&enumerations.microphones, &enumerations.cameras,
                                        &enumerations.screens};
    for (int group = 0; group < 3; ++group) {
        const SourceEnumeration& enumerate = *kinds[group];
        if (!enumerate) continue;
        auto sources = enumerate();
        if (!sources.ok()) {
            log::error(kTarget, "Error updating sources: {}", sources.error().full_text());
            out.failed[static_cast<std::size_t>(group)] = true;
            continue;
        }
        for (auto& source : *sources) {
            const SourceKind kind = source->kind();
            const bool authorized = kind == SourceKind::Camera       ? camera
                                    : kind == SourceKind::Microphone ? microphone
                                                                     : screen;
            out.entries.push_back({std::move(source), kStatusConnected,
                                   static_cast<std::uint8_t>(authorized ? 1 : 0)});
        }
    }
    return out;
}

// Merges under the caller's lock. A kind that failed keeps what the stored list holds of it.
CaptureSourceList merge(CaptureSourceList& stored, Enumerated fresh) {
    for (const auto& entry : stored) {
        if (fresh.failed[static_cast<std::size_t>(group_of(entry.source->kind()))])
            fresh.entries.push_back(entry);
    }
    auto [changes, next] = diff_source_entries(stored, fresh.entries);
    stored = std::move(next);
    return std::move(changes);
}

}  // namespace

struct SourceManager::Shared {
    SourceEnumerations enumerations;
    std::chrono::nanoseconds period{};
    mutable std::mutex mutex;
    CaptureSourceList list;
    runtime::BroadcastSender<SharedCaptureSourceList> updates;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    void run() {
        for (;;) {
            auto fresh = enumerate_sources(enumerations);
            CaptureSourceList changes;
            {
                std::lock_guard lock(mutex);
                changes = merge(list, std::move(fresh));
            }
            if (!changes.empty()) {
                auto sent =
                    updates.send(std::make_shared<const CaptureSourceList>(std::move(changes)));
                if (!sent.ok())
                    log::debug(kTarget, "Error sending source updates: {}", sent.error().message());
            }
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, period, [this] { return stop; })) return;
        }
    }
};

SourceEnumerations system_source_enumerations() {
    return {[] { return enumerate_microphone_sources(); },
            [] { return enumerate_camera_sources(); }, [] { return enumerate_screen_sources(); }};
}

SourceManager::SourceManager(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

SourceManager::~SourceManager() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    if (shared_->thread.joinable()) shared_->thread.join();
}

Result<std::unique_ptr<SourceManager>> create_source_manager(SourceManagerOptions options) {
    auto shared = std::make_shared<SourceManager::Shared>();
    shared->enumerations = std::move(options.enumerations);
    shared->period = options.period;
    (void)merge(shared->list, enumerate_sources(shared->enumerations));
    shared->updates = runtime::broadcast<SharedCaptureSourceList>(kSourceUpdateCapacity).sender;
    try {
        shared->thread =
            runtime::spawn_thread("win-source-manager", [s = shared.get()] { s->run(); });
    } catch (const std::system_error& e) {
        return Err(Error("Failed to spawn the source manager thread", Error(e.what())));
    }
    return std::make_unique<SourceManager>(std::move(shared));
}

Result<CaptureSourceList> list_capture_sources(const SourceManager& manager) {
    std::lock_guard lock(manager.shared().mutex);
    return manager.shared().list;
}

runtime::BroadcastReceiver<SharedCaptureSourceList> subscribe_source_updates(
    SourceManager& manager) {
    return manager.shared().updates.subscribe();
}

CaptureSourceList update_sources(CaptureSourceList& stored,
                                 const SourceEnumerations& enumerations) {
    return merge(stored, enumerate_sources(enumerations));
}

}  // namespace velmora::capture
