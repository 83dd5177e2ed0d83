#include "velmora/shared_pool/producer.hpp"

#include <thread>
#include <unordered_map>
#include <vector>

#include "log_internal.hpp"
#include "poison_mutex.hpp"

namespace velmora::shared_pool {
namespace detail {

struct BufferSlot {
    // Present while the buffer is in the pool, absent while it is lent out.
    std::optional<SharedMemory> memory;
    MonotonicInstant last_allocated;
    // The version written into the header at the last hand-out.
    std::uint32_t version = 0;
    bool in_use = false;
    // The section this slot made, to unlink its name at the pool's end.
    SectionIdentity identity;
    // The slot's name was there already and could not be used (another user's, say): the
    // index is passed over for the rest of the pool's life instead of failing every allocation
    // of its size.
    bool unusable = false;
};

struct ProducerPoolState {
    ProducerPoolState(execution_scope::ExecutionScope scope, ProducerPoolOptions options)
        : scope(scope),
          execution_scope(execution_scope::to_text(scope)),
          options(std::move(options)),
          instance_scope(shared_pool::instance_scope(this->options.scope)) {}
    ~ProducerPoolState();

    MonotonicInstant now() const {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }
    std::string full_name(std::uint64_t size, std::uint64_t index) const {
        return "/" + section_name(execution_scope, format_pool_name(instance_scope, size, index));
    }

    const execution_scope::ExecutionScope scope;
    // Its text form, as section names carry it.
    const std::string_view execution_scope;
    const ProducerPoolOptions options;
    // The scope of this pool's references and names: options.scope made unique to this pool.
    const std::string instance_scope;
    PoisonMutex mutex;
    // Payload size -> slots; a slot's index is its position. Slots are only ever appended.
    std::unordered_map<std::uint64_t, std::vector<BufferSlot>> slots;
};

ProducerPoolState::~ProducerPoolState() {
    // No buffer is lent out now: every live buffer holds a reference to this state.
    if (options.delay_drop) {
        const auto now_instant = now();
        std::uint64_t longest = 0;
        for (const auto& [size, list] : slots) {
            for (const auto& slot : list) {
                const auto elapsed = elapsed_ms(slot.last_allocated, now_instant);
                if (elapsed < options.reuse_delay_ms)
                    longest = std::max(longest, options.reuse_delay_ms - elapsed);
            }
        }
        if (longest > 0) {
            log(Level::Info, kProducerTarget,
                "Delaying shared memory drop for " + std::to_string(longest) + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(longest));
        }
    }
    // Unmap and close every section, then take its name away so that nothing is left in the
    // shared-memory namespace. Consumers that still map a section keep their view.
    for (auto& [size, list] : slots) {
        for (std::uint64_t i = 0; i < list.size(); ++i) {
            if (list[i].unusable) continue;
            list[i].memory.reset();
            unlink_section_if_same(full_name(size, i), list[i].identity);
        }
    }
}

}  // namespace detail

namespace {

constexpr std::string_view kPoisonText = detail::kPoisonText;

}  // namespace

ProducerPoolOptions default_producer_pool_options() {
    return ProducerPoolOptions{};
}

const std::string& ProducerPool::scope() const {
    return state_->instance_scope;
}

execution_scope::ExecutionScope ProducerPool::execution_scope() const {
    return state_->scope;
}

Result<ProducerPool> create_producer_pool(execution_scope::ExecutionScope execution_scope,
                                          ProducerPoolOptions options) {
    remove_stale_sections(execution_scope::to_text(execution_scope), options.scope);
    return ProducerPool(
        std::make_shared<detail::ProducerPoolState>(execution_scope, std::move(options)));
}

// ---- SharedBuffer ----

void detail::give_back(const SharedBufferRef& ref, SharedMemory& memory,
                       std::shared_ptr<ProducerPoolState>& pool) noexcept {
    {
        auto guard = pool->mutex.lock();
        if (guard.poisoned()) {
            // The slot stays lent for the rest of the pool's life; the section goes.
            detail::log(
                Level::Error, detail::kProducerTarget,
                "Failed to lock shared pool for free operation: " + std::string(kPoisonText));
            return;
        }
        auto list = pool->slots.find(ref.size);
        if (list == pool->slots.end()) {
            detail::log(Level::Error, detail::kProducerTarget,
                        "Failed to free shared buffer: No entry for buffer size " +
                            std::to_string(ref.size));
            return;
        }
        if (ref.index >= list->second.size()) {
            detail::log(Level::Error, detail::kProducerTarget,
                        "Failed to free shared buffer: Buffer index out of bounds: " +
                            std::to_string(ref.index) +
                            " >= " + std::to_string(list->second.size()));
            return;
        }
        auto& slot = list->second[ref.index];
        slot.in_use = false;
        slot.memory = std::move(memory);
        if (detail::log_enabled(Level::Trace))
            detail::log(Level::Trace, detail::kProducerTarget,
                        "freed up memory for buffer " + pool_name(ref));
    }
    // The pool reference goes last: it may be the last one, and the pool's end takes its lock
    // apart.
    pool.reset();
}

// ---- allocation ----

Result<SharedBuffer> allocate_shared_buffer(const ProducerPool& pool, std::uint64_t size) {
    auto state = pool.state_;
    auto guard = state->mutex.lock();
    if (guard.poisoned())
        return Err("Failed to lock shared pool for allocate operation: " +
                   std::string(kPoisonText));

    auto& list = state->slots[size];
    const auto& options = state->options;
    for (std::uint64_t i = 0; i < list.size(); ++i) {
        auto& slot = list[i];
        if (slot.in_use || slot.unusable) continue;
        const auto now = state->now();
        if (elapsed_ms(slot.last_allocated, now) < options.reuse_delay_ms) continue;
        if (!slot.memory)
            return Err("Shared memory not found for buffer index " + std::to_string(i));

        // Probe the consumer lock. While we hold it no consumer can lock the buffer, so the
        // new version lands before any consumer can compare it with its reference: one that
        // locks afterwards sees the new version and refuses its old reference instead of
        // reading a frame that is being rewritten.
        auto attempt = try_lock_section(slot.memory->mapping());
        if (!attempt.ok())
            return Err(std::move(attempt).error().context("Failed to check consumer lock status"));
        if (*attempt == LockAttempt::WouldBlock) continue;
        const std::uint32_t version = slot.version + 1;  // wraps to 0 after the largest value
        slot.memory->write_version(version);
        slot.version = version;
        if (auto unlocked = unlock_section(slot.memory->mapping()); !unlocked.ok())
            return Err(std::move(unlocked).error().context("Failed to check consumer lock status"));

        SharedBufferRef ref{state->instance_scope, size, i, version};
        SharedMemory memory = std::move(*slot.memory);
        slot.memory.reset();
        slot.in_use = true;
        slot.last_allocated = now;
        return SharedBuffer(std::move(ref), std::move(memory), std::move(state));
    }

    const std::uint64_t index = list.size();
    auto ref = TRY(new_shared_buffer_ref(state->instance_scope, size, index, 0));
    auto made = create_or_open_shared_memory(state->execution_scope, pool_name(ref), size);
    if (!made.ok()) {
        // A name that is there and cannot be used stays so: it is logged once, this allocation
        // fails, and the next one takes the next index. Failures that leave no name behind
        // (no room, say) may pass and are tried again.
        const std::string name = state->full_name(size, index);
        if (section_exists(name)) {
            detail::log(Level::Warn, detail::kProducerTarget,
                        "Passing over shared memory " + name + ": " + made.error().chain_text());
            detail::BufferSlot skipped;
            skipped.unusable = true;
            list.push_back(std::move(skipped));
        }
        return Err(std::move(made).error());
    }
    auto memory = std::move(made).value();
    memory.write_version(0);
    list.push_back(
        detail::BufferSlot{std::nullopt, state->now(), 0, true, memory.mapping().identity()});
    return SharedBuffer(std::move(ref), std::move(memory), std::move(state));
}

}  // namespace velmora::shared_pool
