#include "process/main/runtime/heuristics/source_binding.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "velmora/store/ordering.hpp"
#include "velmora/store/source_text.hpp"

namespace velmora::main_runtime {

namespace {

bool same_kind(const store::SourceKind& a, const store::SourceKind& b) {
    return a.kind() == b.kind();
}

std::int32_t score(const store::Source& device, const std::vector<std::string>& device_keys,
                   const store::ProjectSource& slot, const std::vector<std::string>& affinities) {
    std::int32_t points = 0;
    std::set<std::string_view> counted;
    for (const std::string& key : device_keys) {
        if (!counted.insert(key).second) continue;
        if (std::find(affinities.begin(), affinities.end(), key) != affinities.end())
            points += 1000;
    }
    if (!same_kind(device.kind, slot.kind)) return points - 100000;
    if (device.kind.is_screen()) {
        if (device.kind.as_screen().is_window == slot.kind.as_screen().is_window) points += 100;
    } else {
        points += device.is_default ? 200 : 100;
    }
    return points;
}

struct Candidate {
    const store::Source* device;
    const store::ProjectSource* slot;
    std::int32_t score;
};

}  // namespace

SourceBindings compute_source_bindings(const store::Root& root) {
    std::vector<const store::Source*> present;
    std::vector<std::vector<std::string>> keys;
    for (const auto& [id, device] : root.app.sources) {
        if (device.status != store::SourceStatus::Connected) continue;
        present.push_back(&device);
        keys.push_back(store::source_affinities(device));
    }
    const auto& latest = root.app.activity.latest_project_sources_configs;

    SourceBindings result;
    for (const auto& [project_id, project] : root.projects) {
        const std::vector<const store::ProjectSource*> slots =
            store::sorted_project_sources(project);
        std::vector<Candidate> candidates;
        for (const store::ProjectSource* slot : slots) {
            const std::vector<std::string>* affinities = &slot->preferred_source_affinities;
            static const std::vector<std::string> kNone;
            if (affinities->empty()) {
                affinities = &kNone;
                // The k-th slot of its kind takes the k-th remembered configuration of that kind.
                std::size_t k = 0;
                for (const store::ProjectSource* other : slots) {
                    if (other == slot) break;
                    if (same_kind(other->kind, slot->kind)) ++k;
                }
                std::size_t seen = 0;
                for (const store::LatestProjectSourceConfig& config : latest) {
                    if (!same_kind(config.project_source_kind, slot->kind)) continue;
                    if (seen++ == k) {
                        affinities = &config.preferred_source_affinities;
                        break;
                    }
                }
            }
            for (std::size_t i = 0; i < present.size(); ++i) {
                std::int32_t points = score(*present[i], keys[i], *slot, *affinities);
                if (points >= 0) candidates.push_back({present[i], slot, points});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        std::set<std::string> used;
        std::map<std::string, std::string> bindings;
        for (const Candidate& c : candidates) {
            if (c.slot->binded_source) {
                // A bound slot keeps the devices it meets from the slots after it.
                used.insert(c.device->id);
                continue;
            }
            if (used.count(c.device->id) != 0 || bindings.count(c.slot->id) != 0) continue;
            bindings.emplace(c.slot->id, c.device->id);
            used.insert(c.device->id);
        }
        result.emplace(project_id, std::move(bindings));
    }
    return result;
}

}  // namespace velmora::main_runtime
