#pragma once

// The source list's pure pieces: the diff that turns a fresh enumeration into updates and the
// next stored list, the capture permissions, and the microphone configuration choice.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"

namespace velmora::capture {

void warn_source_entry_not_found(const std::string& id);

// Updates to report and the list that becomes the stored one. Entry is any record with a
// shared `source` (offering `id()` and `is_default()`), a `status` byte and an `authorized`
// byte. Name, kind and configurations are not compared: a source whose only change is one of
// those keeps its stored entry and handle. Of two entries with one id in a list, the later one
// counts. Both results follow the enumeration's order, gone sources last, so that a list built
// from nothing reads in the order the system gave.
template <typename Entry>
std::pair<std::vector<Entry>, std::vector<Entry>> diff_source_entries(
    const std::vector<Entry>& current, const std::vector<Entry>& enumerated) {
    std::unordered_map<std::string, const Entry*> stored;
    std::unordered_map<std::string, const Entry*> fresh;
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& e : current) stored[e.source->id()] = &e;
    for (const auto& e : enumerated) {
        auto id = e.source->id();
        fresh[id] = &e;
        if (seen.insert(id).second) ids.push_back(std::move(id));
    }
    for (const auto& e : current) {
        auto id = e.source->id();
        if (seen.insert(id).second) ids.push_back(std::move(id));
    }
    std::vector<Entry> updates;
    std::vector<Entry> next;
    for (const auto& id : ids) {
        auto s = stored.find(id);
        auto f = fresh.find(id);
        if (s != stored.end() && f != fresh.end()) {
            const Entry& a = *s->second;
            const Entry& b = *f->second;
            if (a.status == b.status && a.authorized == b.authorized &&
                a.source->is_default() == b.source->is_default()) {
                next.push_back(a);
            } else {
                next.push_back(b);
                updates.push_back(b);
            }
        } else if (f != fresh.end()) {
            next.push_back(*f->second);
            updates.push_back(*f->second);
        } else if (s != stored.end()) {
            Entry gone = *s->second;
            gone.status = kStatusDisconnected;
            updates.push_back(std::move(gone));
        } else {
            warn_source_entry_not_found(id);
        }
    }
    return {std::move(updates), std::move(next)};
}

// Nothing is gated per application on this system: checks answer true, and there is no
// privacy page to open (the openers log that and answer false).
bool check_camera_permission();
bool check_microphone_permission();
bool check_screen_capture_permission();
bool open_camera_privacy_settings();
bool open_microphone_privacy_settings();
bool open_screen_capture_privacy_settings();

struct SupportedConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    friend bool operator==(const SupportedConfig&, const SupportedConfig&) = default;
};

// "SupportedConfig { channels: 2, sample_rate: 48000 }"
std::string debug_text(const SupportedConfig& config);

// The items at 44100 or 48000 Hz, in input order.
std::vector<const SupportedConfig*> keep_standard_rate_configs(
    const std::vector<SupportedConfig>& configs);

// 48000 Hz with the most channels, else 44100 Hz, else the highest rate with the most channels;
// "No supported configs found" for an empty list.
Result<SupportedConfig> choose_microphone_config(std::vector<SupportedConfig> configs);

}  // namespace velmora::capture
