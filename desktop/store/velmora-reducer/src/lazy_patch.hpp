#pragma once
// A patch builder that opens on first use. Every command passes every area reducer, most of
// which leave their node alone, and a node patch (one optional per field, its maps and lists)
// is not free to make and drop; a reducer that records nothing never makes one.

#include <optional>
#include <utility>

namespace velmora::reducer {

template <typename Builder, typename Node, typename NodeScope>
class LazyPatch {
public:
    LazyPatch(const Node& node, NodeScope scope) : node_(node), scope_(std::move(scope)) {}

    Builder* operator->() {
        if (!builder_) builder_.emplace(node_, std::move(scope_));
        return &*builder_;
    }
    // Runs the builder's commit when something opened it.
    template <typename Out>
    void commit(void (Builder::*commit)(Out&), Out& out) {
        if (builder_) ((*builder_).*commit)(out);
    }

private:
    const Node& node_;
    NodeScope scope_;
    std::optional<Builder> builder_;
};

}  // namespace velmora::reducer
