#pragma once

// The id-keyed map of the state tree: entries keyed by the id text of the node they hold, found
// through the Fx hash, kept in insertion order. The order is not part of the map's promise, but
// keeping it makes written documents, debug texts and copies deterministic: a copy iterates
// exactly like its source, and a map read from JSON iterates in document order.
//
// Entries live in one vector (insertion order); an open-addressing table of entry positions
// indexes them. Removal shifts the later entries down and rebuilds the index, which is linear;
// maps of the tree are small and removals rare next to look-ups.
//
// The key of an entry must not be changed through an iterator: the index would lose it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/id_map/fx_hash.hpp"

namespace velmora::id_map {

template <typename T>
class IdMap {
public:
    using key_type = std::string;
    using mapped_type = T;
    using value_type = std::pair<std::string, T>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    IdMap() = default;
    IdMap(std::initializer_list<value_type> init) {
        for (const auto& e : init) insert_or_assign(e.first, e.second);
    }
    // A copy keeps the entry order and the spare room of its source.
    IdMap(const IdMap& o) : hashes_(o.hashes_), slots_(o.slots_) {
        entries_.reserve(o.entries_.capacity());
        entries_.insert(entries_.end(), o.entries_.begin(), o.entries_.end());
    }
    IdMap(IdMap&&) noexcept = default;
    IdMap& operator=(const IdMap& o) {
        if (this != &o) {
            IdMap copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    IdMap& operator=(IdMap&&) noexcept = default;

    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    size_type capacity() const { return entries_.capacity(); }
    void reserve(size_type n) {
        entries_.reserve(n);
        hashes_.reserve(n);
        if (n * 2 > slots_.size()) rebuild(table_size_for(n));
    }
    void clear() {
        entries_.clear();
        hashes_.clear();
        slots_.clear();
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Position of the entry for `key` in iteration order, or size() when absent.
    size_type position(std::string_view key) const {
        if (entries_.empty()) return entries_.size();
        const std::uint64_t h = fx_hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t s = slots_[i];
            if (s == 0) return entries_.size();
            const std::size_t e = s - 1;
            if (hashes_[e] == h && entries_[e].first.size() == key.size() &&
                std::string_view(entries_[e].first) == key) {
                return e;
            }
        }
    }

    T* get(std::string_view key) {
        const size_type e = position(key);
        return e == entries_.size() ? nullptr : &entries_[e].second;
    }
    const T* get(std::string_view key) const {
        const size_type e = position(key);
        return e == entries_.size() ? nullptr : &entries_[e].second;
    }
    iterator find(std::string_view key) { return entries_.begin() + position(key); }
    const_iterator find(std::string_view key) const { return entries_.begin() + position(key); }
    bool contains(std::string_view key) const { return position(key) != entries_.size(); }
    size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

    // Puts `value` under `key`. A held key keeps its entry (and place) and the old value is
    // handed back; a new key is appended and the result is nothing.
    std::optional<T> insert(std::string key, T value) {
        const size_type e = position(key);
        if (e != entries_.size()) {
            std::optional<T> old(std::move(entries_[e].second));
            entries_[e].second = std::move(value);
            return old;
        }
        append(std::move(key), std::move(value));
        return std::nullopt;
    }

    // Takes the entry for `key` out and hands its value back; nothing when the key is absent.
    std::optional<T> remove(std::string_view key) {
        const size_type e = position(key);
        if (e == entries_.size()) return std::nullopt;
        std::optional<T> old(std::move(entries_[e].second));
        erase_at(e);
        return old;
    }

    // The std::map-shaped operations that generic container code uses.
    std::pair<iterator, bool> insert_or_assign(std::string key, T value) {
        const size_type e = position(key);
        if (e != entries_.size()) {
            entries_[e].second = std::move(value);
            return {entries_.begin() + e, false};
        }
        append(std::move(key), std::move(value));
        return {entries_.end() - 1, true};
    }
    std::pair<iterator, bool> emplace(std::string key, T value) {
        const size_type e = position(key);
        if (e != entries_.size()) return {entries_.begin() + e, false};
        append(std::move(key), std::move(value));
        return {entries_.end() - 1, true};
    }
    std::pair<iterator, bool> try_emplace(std::string key, T value = T{}) {
        return emplace(std::move(key), std::move(value));
    }
    T& operator[](std::string_view key) {
        const size_type e = position(key);
        if (e != entries_.size()) return entries_[e].second;
        append(std::string(key), T{});
        return entries_.back().second;
    }
    size_type erase(std::string_view key) { return remove(key) ? 1 : 0; }
    iterator erase(const_iterator it) {
        const size_type e = size_type(it - entries_.cbegin());
        erase_at(e);
        return entries_.begin() + e;
    }

    // Equal when both hold the same keys with equal values, whatever the order.
    friend bool operator==(const IdMap& a, const IdMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a) {
            const T* other = b.get(key);
            if (other == nullptr || !(*other == value)) return false;
        }
        return true;
    }

private:
    static std::size_t table_size_for(std::size_t n) {
        std::size_t size = 8;
        while (size < n * 2) size *= 2;
        return size;
    }

    void append(std::string key, T value) {
        if ((entries_.size() + 1) * 2 > slots_.size()) rebuild(table_size_for(entries_.size() + 1));
        const std::uint64_t h = fx_hash(key);
        entries_.emplace_back(std::move(key), std::move(value));
        hashes_.push_back(h);
        place(entries_.size() - 1);
    }

    void place(std::size_t e) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hashes_[e] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(e + 1);
    }

    void rebuild(std::size_t table_size) {
        slots_.assign(table_size, 0);
        for (std::size_t e = 0; e < entries_.size(); ++e) place(e);
    }

    void erase_at(std::size_t e) {
        entries_.erase(entries_.begin() + std::ptrdiff_t(e));
        hashes_.erase(hashes_.begin() + std::ptrdiff_t(e));
        if (entries_.empty()) {
            slots_.clear();
        } else {
            rebuild(slots_.size());
        }
    }

    std::vector<value_type> entries_;
    std::vector<std::uint64_t> hashes_;  // fx_hash of each entry's key, same positions
    std::vector<std::uint32_t> slots_;   // entry position + 1, 0 for a free slot
};

}  // namespace velmora::id_map
