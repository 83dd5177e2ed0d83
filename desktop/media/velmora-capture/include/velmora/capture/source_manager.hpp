#pragma once

// The list of everything that can be captured on this machine. Built once at creation, then
// rebuilt every two seconds on the thread "win-source-manager"; each rebuild is merged into the
// stored list (unchanged sources keep their handles) and the changes are broadcast.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/runtime/broadcast.hpp"

namespace velmora::capture {

inline constexpr std::size_t kSourceUpdateCapacity = 32;
inline constexpr std::chrono::nanoseconds kSourceRefreshPeriod = std::chrono::seconds(2);

// One broadcast change list: new and changed entries, and gone ones with status Disconnected.
using SharedCaptureSourceList = std::shared_ptr<const CaptureSourceList>;

using SourceEnumeration = std::function<Result<std::vector<SharedCaptureSource>>()>;

// The three enumerations, asked in this order; each kind refreshes on its own.
struct SourceEnumerations {
    SourceEnumeration microphones;
    SourceEnumeration cameras;
    SourceEnumeration screens;
};

// PulseAudio, V4L2 (and the synthetic camera), X11.
SourceEnumerations system_source_enumerations();

struct SourceManagerOptions {
    SourceEnumerations enumerations = system_source_enumerations();
    std::chrono::nanoseconds period = kSourceRefreshPeriod;
};

class SourceManager {
public:
    struct Shared;
    explicit SourceManager(std::shared_ptr<Shared> shared);
    // Stops the refresh thread and waits for it.
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    Shared& shared() const { return *shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// The first refresh runs on the calling thread. A kind whose enumeration fails is logged and
// starts empty; the others are listed.
Result<std::unique_ptr<SourceManager>> create_source_manager(SourceManagerOptions options = {});

// A copy of the current list (new references to the same sources).
Result<CaptureSourceList> list_capture_sources(const SourceManager& manager);

// The change lists sent from now on.
runtime::BroadcastReceiver<SharedCaptureSourceList> subscribe_source_updates(
    SourceManager& manager);

// One refresh of `stored` from `enumerations`: the change list; `stored` becomes the merged
// list. A kind whose enumeration fails keeps its stored entries (the error is logged).
CaptureSourceList update_sources(CaptureSourceList& stored, const SourceEnumerations& enumerations);

}  // namespace velmora::capture
