#pragma once

// The capture sources of this machine as the source-detect service sees them: a manager that
// keeps the current list on a thread of its own and announces every new list. Until the real
// enumerations are plugged in, the list comes from the synthetic back end (synthetic.hpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service::devices {

// One capture source (a display, a window, a camera, a microphone).
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    virtual store::SourceMetadataKind kind() const = 0;
    virtual std::vector<store::SourceMetadataConfiguration> supported_configurations() const = 0;
    // The default source of its kind.
    virtual bool is_default() const = 0;
};

// The first flag byte of a list entry.
inline constexpr std::uint8_t kSourceConnected = 0;
inline constexpr std::uint8_t kSourceDisconnected = 1;

// One entry of the manager's list: the source and the two bytes the manager keeps for it.
struct CaptureSourceEntry {
    std::shared_ptr<const CaptureSource> source;
    std::uint8_t status = kSourceConnected;
    std::uint8_t authorized = 1;
};
using CaptureSourceList = std::vector<CaptureSourceEntry>;
using SharedSourceList = std::shared_ptr<const CaptureSourceList>;

// Lists a subscriber may fall behind before it is told it lost some.
inline constexpr std::size_t kSourceUpdateCapacity = 16;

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
