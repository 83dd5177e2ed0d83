#pragma once

// Idle collection of cached sources: an entry unused for more than 30 seconds is dropped (30 s
// exactly stays; a clock that went backwards counts as no time). One rule for the video, the
// pointer-picture and the audio source caches.

#include <algorithm>
#include <chrono>
#include <vector>

#include "velmora/runtime/time.hpp"

namespace velmora::render {

inline constexpr std::chrono::seconds kSourceIdleTimeout{30};

template <typename Key, typename Value>
struct IdleEntry {
    Key key;
    Value value;
    runtime::TimePoint last_used;
};

inline bool is_idle(runtime::TimePoint last_used, runtime::TimePoint now) {
    const auto age = now > last_used ? now - last_used : runtime::Duration::zero();
    return age > kSourceIdleTimeout;
}

// Removes the idle entries, calling on_freed(key) for each before it goes.
template <typename Key, typename Value, typename OnFreed>
void collect_idle(std::vector<IdleEntry<Key, Value>>& entries, runtime::TimePoint now,
                  OnFreed&& on_freed) {
    std::erase_if(entries, [&](const IdleEntry<Key, Value>& e) {
        if (!is_idle(e.last_used, now)) return false;
        on_freed(e.key);
        return true;
    });
}

// The entry under `key`, its last use set to now; null when absent.
template <typename Key, typename Value>
Value* touch_entry(std::vector<IdleEntry<Key, Value>>& entries, const Key& key,
                   runtime::TimePoint now) {
    for (auto& e : entries) {
        if (e.key == key) {
            e.last_used = now;
            return &e.value;
        }
    }
    return nullptr;
}

}  // namespace velmora::render
