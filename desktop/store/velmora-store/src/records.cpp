#include "velmora/store/records.hpp"

#include <algorithm>
#include <limits>

#include "velmora/log/log.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::store {

namespace {
constexpr std::string_view kTarget = "velmora_store::store";
}  // namespace

std::string PatchError::text() const {
    return kind_ == Kind::NonContiguous ? std::string(kNonContiguousText) : cause_.message();
}

Error PatchError::to_error() const {
    return kind_ == Kind::NonContiguous ? Error(std::string(kNonContiguousText)) : cause_;
}

std::optional<PatchError> apply_patch_records_into(Store& store,
                                                   std::span<const GenericPatchRecord> records,
                                                   std::vector<SharedPatch>& applied) {
    for (const GenericPatchRecord& record : records) {
        const std::uint32_t current = store.patch_sequence;
        // Stale first: at the top of the range nothing is one above, and nothing may wrap.
        if (record.sequence <= current) {
            log::warn(kTarget,
                      "Received patch with sequence number less than or equal to the current "
                      "patch sequence number, ignoring it. Current: {}, received: {}",
                      current, record.sequence);
            continue;
        }
        if (record.sequence != current + 1) return PatchError::non_contiguous();
        Result<std::optional<GenericPatch>> inverse =
            apply_generic_patch(store.root, *record.patch);
        if (!inverse.ok()) return PatchError::error(std::move(inverse).error());
        if (inverse->has_value()) applied.emplace_back(std::move(**inverse));
        store.patch_sequence = record.sequence;
    }
    return std::nullopt;
}

AppliedRecords apply_patch_records(Store& store, std::span<const GenericPatchRecord> records) {
    std::vector<SharedPatch> inverses;
    if (std::optional<PatchError> failure = apply_patch_records_into(store, records, inverses))
        return std::move(*failure);
    std::reverse(inverses.begin(), inverses.end());
    return inverses;
}

Result<std::vector<GenericPatchRecord>> number_patch_records(std::uint32_t patch_sequence,
                                                             std::vector<SharedPatch> patches) {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
    if (std::uint64_t(patch_sequence) + patches.size() > kLast)
        return Err(std::string(kSequenceExhaustedText));
    std::vector<GenericPatchRecord> records;
    records.reserve(patches.size());
    std::uint32_t next = patch_sequence;
    for (SharedPatch& patch : patches) records.push_back({++next, std::move(patch)});
    return records;
}

}  // namespace velmora::store
