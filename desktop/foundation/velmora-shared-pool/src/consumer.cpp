#include "velmora/shared_pool/consumer.hpp"

#include <pthread.h>

#include <map>
#include <tuple>

#include "log_internal.hpp"
#include "poison_mutex.hpp"

namespace velmora::shared_pool {
namespace detail {

using ConsumerKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;

struct ConsumerEntry {
    // The cached section: present only while no view is open and it has not been collected.
    std::optional<SharedMemory> memory;
    std::optional<MonotonicInstant> released_at;
    bool in_use = false;
};

struct ConsumerTable {
    ConsumerTable(std::string_view execution_scope, MonotonicClock clock)
        : execution_scope(execution_scope), clock(std::move(clock)) {}

    MonotonicInstant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

    // The text form of the execution scope, as section names carry it.
    const std::string_view execution_scope;
    const MonotonicClock clock;
    PoisonMutex mutex;
    // Entries are only added while the table lives.
    std::map<ConsumerKey, ConsumerEntry> entries;
};

}  // namespace detail

namespace {

const std::string kAllocatePoisoned =
    "Failed to lock shared pool for allocate operation: " + std::string(detail::kPoisonText);

// Opens the producer's section of the reference; a failure is logged and means "absent".
std::optional<SharedMemory> open_section(const detail::ConsumerTable& table,
                                         const SharedBufferRef& ref) {
    auto opened = [&]() -> Result<SharedMemory> {
        if (ref.size == 0) return Err(std::string(kSizeZeroText));
        auto mapping = TRY(open_named_mapping(table.execution_scope, pool_name(ref),
                                              ref.size + kHeaderSize, MapAccess::ReadOnly));
        return SharedMemory::from_mapping(std::move(mapping), ref.size);
    }();
    if (!opened.ok()) {
        detail::log(Level::Warn, detail::kConsumerTarget,
                    "Failed to open shared memory: " + opened.error().chain_text());
        return std::nullopt;
    }
    return std::move(opened).value();
}

}  // namespace

ConsumerPool create_consumer_pool(execution_scope::ExecutionScope execution_scope,
                                  MonotonicClock clock) {
    return ConsumerPool(std::make_shared<detail::ConsumerTable>(
        execution_scope::to_text(execution_scope), std::move(clock)));
}

Result<std::optional<SharedBufferView>> open_shared_buffer_view(const ConsumerPool& pool,
                                                                const SharedBufferRef& ref) {
    using Outcome = std::optional<SharedBufferView>;
    // The reference came from another process: nothing is derived from it unchecked.
    TRY(validate_foreign_buffer_ref(ref));

    auto table = pool.table_;
    auto guard = table->mutex.lock();
    if (guard.poisoned()) return Err(kAllocatePoisoned);

    detail::ConsumerKey key{ref.scope, ref.size, ref.index};
    auto entry = table->entries.find(key);
    std::optional<SharedMemory> memory;
    if (entry != table->entries.end()) {
        if (entry->second.in_use) return Err("Buffer " + pool_name(ref) + " is already in use");
        memory = std::move(entry->second.memory);
        entry->second.memory.reset();
        // The name may have been taken away and made again by another producer since the
        // section was cached; its version would then look current for an old frame.
        if (memory && !section_still_named(memory->mapping().name(), memory->mapping().identity()))
            memory.reset();
    }
    if (!memory) {
        memory = open_section(*table, ref);
        if (!memory) return Outcome{};
    }

    // Lock first, then compare the version: once we hold the lock the producer cannot bump
    // it, so a matching version means the frame stays as the reference describes it.
    auto attempt = try_lock_section(memory->mapping());
    if (!attempt.ok())
        return Err(std::move(attempt).error().context("Failed to acquire consumer lock"));
    if (*attempt == LockAttempt::WouldBlock)
        return Err("Consumer lock is already held by another process");
    if (memory->read_version() != ref.version) {
        // A stale reference; the section is released (closing it drops the lock as well).
        (void)unlock_section(memory->mapping());
        return Outcome{};
    }

    if (entry == table->entries.end())
        entry = table->entries.emplace(key, detail::ConsumerEntry{}).first;
    entry->second.in_use = true;
    return Outcome(SharedBufferView(ref, std::move(*memory), std::move(table)));
}

Result<std::span<const std::byte>> shared_buffer_view_range(const SharedBufferView& view,
                                                            std::uint64_t offset,
                                                            std::uint64_t length) {
    const std::uint64_t size = view.buffer_ref().size;
    if (offset > size || length > size - offset)
        return Err("Range of " + std::to_string(length) + " bytes at offset " +
                   std::to_string(offset) + " is outside the shared buffer " +
                   pool_name(view.buffer_ref()) + " of " + std::to_string(size) + " bytes");
    return view.payload().subspan(static_cast<std::size_t>(offset),
                                  static_cast<std::size_t>(length));
}

// ---- SharedBufferView ----

void detail::give_back(const SharedBufferRef& ref, SharedMemory& memory,
                       std::shared_ptr<ConsumerTable>& table) noexcept {
    {
        auto guard = table->mutex.lock();
        if (guard.poisoned()) {
            // The entry stays in use; closing the section drops the consumer lock.
            detail::log(Level::Warn, detail::kConsumerTarget,
                        "Failed to lock shared pool for drop operation: " +
                            std::string(detail::kPoisonText));
            return;
        }
        auto entry = table->entries.find(detail::ConsumerKey{ref.scope, ref.size, ref.index});
        if (entry == table->entries.end()) {
            detail::log(Level::Error, detail::kConsumerTarget, "Entry not found");
            return;
        }
        entry->second.in_use = false;
        entry->second.released_at = table->now();
        // The section goes back into the cache and the lock is dropped in one step under the
        // table lock. Should the unlock fail, the section is closed instead, which drops the
        // lock just the same.
        if (auto unlocked = unlock_section(memory.mapping()); !unlocked.ok()) {
            detail::log(Level::Error, detail::kConsumerTarget,
                        "Failed to unlock consumer lock: " + unlocked.error().chain_text());
            return;
        }
        entry->second.memory = std::move(memory);
    }
    table.reset();
}

// ---- collection ----

Status collect_consumer_pool_garbage(const ConsumerPool& pool) {
    auto guard = pool.table_->mutex.lock();
    if (guard.poisoned()) return Err(kAllocatePoisoned);
    const auto now = pool.table_->now();
    for (auto& [key, entry] : pool.table_->entries) {
        if (entry.in_use || !entry.released_at || !entry.memory) continue;
        if (elapsed_ms(*entry.released_at, now) > kConsumerIdleMs) entry.memory.reset();
    }
    return {};
}

}  // namespace velmora::shared_pool
