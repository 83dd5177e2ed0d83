#pragma once

// The capture sources of this machine as the source-detect service sees them: a manager that
// keeps the current list on a thread of its own and announces changes. The list comes from the
// capture layer's enumerations (PulseAudio, V4L2, X11), or, when VELMORA_SYNTHETIC_DEVICES names
// a file, from the synthetic back end (synthetic.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"
#include "velmora/capture/source_manager.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service::devices {

// One capture source (a display, a window, a camera, a microphone).
using CaptureSource = capture::CaptureSource;

// The first flag byte of a list entry.
inline constexpr std::uint8_t kSourceConnected = capture::kStatusConnected;
inline constexpr std::uint8_t kSourceDisconnected = capture::kStatusDisconnected;

// One entry of the manager's list: the source and the two bytes the manager keeps for it.
using CaptureSourceEntry = capture::CaptureSourceEntry;
using CaptureSourceList = capture::CaptureSourceList;
using SharedSourceList = capture::SharedCaptureSourceList;

// Lists a subscriber may fall behind before it is told it lost some.
inline constexpr std::size_t kSourceUpdateCapacity = capture::kSourceUpdateCapacity;

class SourceManager {
public:
    virtual ~SourceManager() = default;
    // A copy of the current list.
    virtual Result<CaptureSourceList> current() const = 0;
    // The lists announced from now on.
    virtual runtime::BroadcastReceiver<SharedSourceList> subscribe() = 0;
};

Result<std::shared_ptr<SourceManager>> create_source_manager();
Result<CaptureSourceList> list_capture_sources(const SourceManager& manager);
runtime::BroadcastReceiver<SharedSourceList> subscribe_source_updates(SourceManager& manager);

// The record the source-detect service reports for one entry: id, name, kind, configurations
// and the default flag from the source, status and authorisation from the entry.
store::SourceMetadata source_metadata_from_capture_source(const CaptureSourceEntry& entry);

}  // namespace velmora::service::devices
