#pragma once
// The field steps of the generated patch appliers: a value field, a map group and a list group
// applied to a node while the inverse patch is recorded. Every value that enters the tree is a
// copy of the patch's (the patch is shared and only read); every old value moves into the
// inverse.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/model/model.hpp"

namespace velmora::model {

// A patch builder used after its commit. Only the system's own code can get here, so it is a
// programming error that ends the process.
[[noreturn]] inline void patch_is_none() {
    std::fputs("patch is None\n", stderr);
    std::abort();
}

// Position of a list operation.
using ListIndex = std::uint32_t;

template <typename A, typename B>
void write_debug(DebugOut& out, const std::pair<A, B>& v) {
    out.raw("(");
    write_debug(out, v.first);
    out.raw(", ");
    write_debug(out, v.second);
    out.raw(")");
}

template <typename A, typename B>
void arbitrary(Arbitrary& a, std::pair<A, B>& v) {
    arbitrary(a, v.first);
    arbitrary(a, v.second);
}

// A value or nullable field: present in the patch, the old value goes to the inverse and the
// node takes a copy of the patch's.
template <typename T>
void apply_value(T& node, const std::optional<T>& patch, std::optional<T>& inverse) {
    if (!patch) return;
    inverse.emplace(std::move(node));
    node = *patch;
}

// A map group: the whole map, then insertions, then removals.
template <typename T>
void apply_map(IdMap<T>& node, const std::optional<IdMap<T>>& whole, const IdMap<T>& insert,
               const std::vector<std::string>& remove, std::optional<IdMap<T>>& inv_whole,
               IdMap<T>& inv_insert, std::vector<std::string>& inv_remove) {
    if (whole) {
        inv_whole.emplace(std::move(node));
        node = *whole;
    }
    for (const auto& [id, value] : insert) {
        std::optional<T> old = node.insert(id, value);
        if (old) {
            inv_insert.insert(id, std::move(*old));
        } else {
            inv_remove.push_back(id);
        }
    }
    for (const auto& id : remove) {
        std::optional<T> old = node.remove(id);
        if (!old) continue;
        // An id inserted by this same patch already holds the value that was there before the
        // patch; keep that one, so that undo restores what was there.
        if (!inv_insert.contains(id)) inv_insert.insert(id, std::move(*old));
    }
}

// Whether the element operations of a list group fit a list of `length` elements, taken in the
// order the applier takes them.
template <typename T>
bool list_ops_fit(std::size_t length, const std::vector<std::pair<ListIndex, T>>& insert,
                  const std::vector<ListIndex>& remove) {
    for (const auto& e : insert) {
        if (e.first > length) return false;
        ++length;
    }
    for (std::size_t i = remove.size(); i-- > 0;) {
        if (remove[i] >= length) return false;
        --length;
    }
    return true;
}

// A list group: insertions, removals (last entry first), appends, then the whole list. The
// caller has checked the indices with `list_ops_fit`.
template <typename T>
void apply_list(std::vector<T>& node, const std::vector<std::pair<ListIndex, T>>& insert,
                const std::vector<ListIndex>& remove, const std::vector<T>& append,
                const std::optional<std::vector<T>>& whole,
                std::vector<std::pair<ListIndex, T>>& inv_insert,
                std::vector<ListIndex>& inv_remove, std::optional<std::vector<T>>& inv_whole) {
    for (const auto& [index, value] : insert) {
        inv_remove.push_back(index);
        node.insert(node.begin() + index, value);
    }
    if (!remove.empty()) {
        const std::size_t first = inv_insert.size();
        for (std::size_t i = remove.size(); i-- > 0;) {
            const ListIndex index = remove[i];
            inv_insert.emplace_back(index, std::move(node[index]));
            node.erase(node.begin() + index);
        }
        // Each removal goes in front of the ones recorded before it.
        std::reverse(inv_insert.begin() + static_cast<std::ptrdiff_t>(first), inv_insert.end());
    }
    for (const auto& value : append) {
        inv_remove.push_back(static_cast<ListIndex>(node.size()));
        node.push_back(value);
    }
    if (whole) {
        inv_whole.emplace(std::move(node));
        node = *whole;
    }
}

}  // namespace velmora::model
