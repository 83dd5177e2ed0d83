#include "velmora/x11/capture_exclusion.hpp"

#include <algorithm>
#include <mutex>

namespace velmora::x11 {
namespace {

std::mutex registry_mutex;
std::vector<std::uint32_t>& registry() {
    static std::vector<std::uint32_t> xids;
    return xids;
}

}  // namespace

void set_excluded_from_capture(std::uint32_t xid, bool excluded) {
    std::lock_guard lock(registry_mutex);
    auto& xids = registry();
    auto it = std::find(xids.begin(), xids.end(), xid);
    if (excluded && it == xids.end()) xids.push_back(xid);
    if (!excluded && it != xids.end()) xids.erase(it);
}

bool is_excluded_from_capture(std::uint32_t xid) {
    std::lock_guard lock(registry_mutex);
    const auto& xids = registry();
    return std::find(xids.begin(), xids.end(), xid) != xids.end();
}

std::vector<std::uint32_t> excluded_from_capture() {
    std::lock_guard lock(registry_mutex);
    return registry();
}

}  // namespace velmora::x11
