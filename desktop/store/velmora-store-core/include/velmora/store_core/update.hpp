#pragma once
// The message of the store-update broadcast. It never travels as JSON, so it is written here
// rather than in a schema.

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/runtime/broadcast.hpp"
#include "velmora/store/model/history.hpp"
#include "velmora/store/model/patches.hpp"

namespace velmora::store {

// `Patch`: the records of one applied command (or undo/redo group), numbered consecutively in
// application order. `History`: a project's undo and redo depths after they changed. The list of
// records is immutable and shared by every copy, as are the patches inside it, so the copy each
// receiver gets costs one reference.
class StoreUpdate {
public:
    using Records = std::vector<GenericPatchRecord>;

    static StoreUpdate patch(Records records) {
        return StoreUpdate(std::make_shared<const Records>(std::move(records)));
    }
    static StoreUpdate history(HistoryUpdate update) { return StoreUpdate(std::move(update)); }

    bool is_patch() const noexcept { return data_.index() == 0; }
    bool is_history() const noexcept { return data_.index() == 1; }
    const Records& as_patch() const { return *std::get<0>(data_); }
    const HistoryUpdate& as_history() const { return std::get<1>(data_); }

    friend bool operator==(const StoreUpdate& a, const StoreUpdate& b) {
        if (a.data_.index() != b.data_.index()) return false;
        return a.is_patch() ? a.as_patch() == b.as_patch() : a.as_history() == b.as_history();
    }

private:
    explicit StoreUpdate(std::shared_ptr<const Records> records) : data_(std::move(records)) {}
    explicit StoreUpdate(HistoryUpdate update) : data_(std::move(update)) {}
    std::variant<std::shared_ptr<const Records>, HistoryUpdate> data_;
};

// `Patch([GenericPatchRecord { … }, …])` or `History(HistoryUpdate { … })`.
void write_debug(model::DebugOut& out, const StoreUpdate& update);
std::string debug_text(const StoreUpdate& update);

using StoreUpdateSender = runtime::BroadcastSender<StoreUpdate>;
using StoreUpdateReceiver = runtime::BroadcastReceiver<StoreUpdate>;

}  // namespace velmora::store
