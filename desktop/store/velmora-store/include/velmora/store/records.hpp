#pragma once
// Numbered patch records: how a store (the main one or a replica) takes in the records of the
// update broadcast, and how new records are numbered from a store's patch counter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::store {

// A patch shared read-only by every record, update and history entry that holds it.
using SharedPatch = model::Shared<GenericPatch>;

// Why records stopped applying: a gap in the numbering, or a patch the tree refused.
class PatchError {
public:
    enum class Kind : std::uint8_t { NonContiguous, Error };

    static PatchError non_contiguous() { return PatchError(Kind::NonContiguous, Error()); }
    static PatchError error(Error cause) { return PatchError(Kind::Error, std::move(cause)); }

    Kind kind() const noexcept { return kind_; }
    bool is_non_contiguous() const noexcept { return kind_ == Kind::NonContiguous; }
    // "Patch sequence is not contiguous", or the wrapped error's own text.
    std::string text() const;
    // As a plain error: the gap's text, or the wrapped error unchanged.
    Error to_error() const;

private:
    PatchError(Kind kind, Error cause) : kind_(kind), cause_(std::move(cause)) {}
    Kind kind_;
    Error cause_;
};

inline constexpr std::string_view kNonContiguousText = "Patch sequence is not contiguous";
inline constexpr std::string_view kSequenceExhaustedText = "Patch sequence is exhausted";

// The inverse patches of applied records, or why application stopped.
class [[nodiscard]] AppliedRecords {
public:
    AppliedRecords(std::vector<SharedPatch> inverses) : data_(std::move(inverses)) {}
    AppliedRecords(PatchError error) : data_(std::move(error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    std::vector<SharedPatch>& value() & { return std::get<0>(data_); }
    const std::vector<SharedPatch>& value() const& { return std::get<0>(data_); }
    std::vector<SharedPatch>&& value() && { return std::get<0>(std::move(data_)); }
    std::vector<SharedPatch>* operator->() { return &value(); }
    std::vector<SharedPatch>& operator*() & { return value(); }
    const PatchError& error() const { return std::get<1>(data_); }

private:
    std::variant<std::vector<SharedPatch>, PatchError> data_;
};

// Applies records in list order against the store's `patch_sequence`: a record at or below it
// is stale (a warning, skipped); the record one above is applied (its inverse kept when the
// node existed) and the counter moves on, node or not; a record further on stops with
// NonContiguous. A patch the tree refuses stops with PatchError::Error, the store as it was
// before that record. Either way the records before the stop stay applied, so a replica knows
// to take a new snapshot. On success: the inverses, the last applied first, so that applying
// them in list order undoes the whole call.
AppliedRecords apply_patch_records(Store& store, std::span<const GenericPatchRecord> records);

// As above, but appends the inverses to `applied` in application order as it goes (nothing
// is dropped on a stop), so a caller can roll back the records that did apply when a later one
// fails. Nothing on success.
std::optional<PatchError> apply_patch_records_into(Store& store,
                                                   std::span<const GenericPatchRecord> records,
                                                   std::vector<SharedPatch>& applied);

// Numbers the patches from the counter: the first gets `patch_sequence + 1`. The counter never
// wraps on the wire (a wrapped number would look stale to every holder), so patches that would
// pass 4294967295 fail with "Patch sequence is exhausted".
Result<std::vector<GenericPatchRecord>> number_patch_records(std::uint32_t patch_sequence,
                                                             std::vector<SharedPatch> patches);

}  // namespace velmora::store
