#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/shared_pool/buffer_ref.hpp"
#include "velmora/shared_pool/clock.hpp"
#include "velmora/shared_pool/section_lease.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool {

struct ProducerPoolOptions {
    // Minimum time between two hand-outs of one buffer; also the wait of a delayed drop.
    std::uint64_t reuse_delay_ms = 1000;
    // First part of every buffer's pool name; must not contain ':' or '_' (checked at each
    // allocation).
    std::string scope = "default";
    // When set, the pool's end waits until every buffer has been idle for reuse_delay_ms.
    bool delay_drop = false;
    // Empty: std::chrono::steady_clock.
    MonotonicClock clock;
};

// {1000 ms, "default", no delayed drop}. Callers replace the scope.
ProducerPoolOptions default_producer_pool_options();

namespace detail {
struct ProducerPoolState;
// Gives a buffer's section back to its slot. Failures are logged; the pool reference is
// dropped after the pool lock, since it may be the last one.
void give_back(const SharedBufferRef& ref, SharedMemory& memory,
               std::shared_ptr<ProducerPoolState>& pool) noexcept;
}  // namespace detail

class SharedBuffer;

// The producing side of the pool: hands out shared-memory buffers of exact size classes and
// takes them back for reuse. A copyable handle; the pool ends (and unlinks its section names)
// when the last handle and the last buffer are gone.
class ProducerPool {
public:
    // The scope that this pool's references carry: the options' scope followed by '-' and
    // random digits of this pool's own (see instance_scope).
    const std::string& scope() const;
    execution_scope::ExecutionScope execution_scope() const;

private:
    friend Result<ProducerPool> create_producer_pool(execution_scope::ExecutionScope,
                                                     ProducerPoolOptions);
    friend class SharedBuffer;
    friend Result<SharedBuffer> allocate_shared_buffer(const ProducerPool&, std::uint64_t);
    explicit ProducerPool(std::shared_ptr<detail::ProducerPoolState> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::ProducerPoolState> state_;
};

// One hand-out of a pool buffer. Move-only; destroying it gives the section back to its slot
// (never an error to the caller: failures are logged). It keeps its pool alive.
class SharedBuffer {
public:
    // The reference to copy into messages.
    const SharedBufferRef& buffer_ref() const noexcept { return lease_.ref(); }
    std::span<const std::byte> bytes() const noexcept { return lease_.memory().payload(); }
    std::span<std::byte> bytes_mut() noexcept { return lease_.memory().payload_mut(); }

private:
    friend Result<SharedBuffer> allocate_shared_buffer(const ProducerPool&, std::uint64_t);
    SharedBuffer(SharedBufferRef ref, SharedMemory memory,
                 std::shared_ptr<detail::ProducerPoolState> pool)
        : lease_(std::move(ref), std::move(memory), std::move(pool)) {}

    detail::SectionLease<detail::ProducerPoolState> lease_;
};

// Creates an empty pool with a scope of its own (ProducerPool::scope), so that a consumer never
// takes a buffer of this pool for one of an earlier pool of the same options. The execution
// scope goes into every section name (see section_name); sections of this user, execution
// scope and options' scope that ended producers left behind are unlinked here.
Result<ProducerPool> create_producer_pool(
    execution_scope::ExecutionScope execution_scope,
    ProducerPoolOptions options = default_producer_pool_options());

// Hands out a buffer whose payload is exactly `size` bytes. A free slot of that size is
// reused only when reuse_delay_ms have passed since its last hand-out and no consumer holds
// its lock; its version is then bumped while the probe holds that lock, so a consumer never
// sees the old version on a buffer that is about to be rewritten. Otherwise a new slot (and
// section) is made. The payload keeps whatever the section held before. A new slot whose name
// is there already and cannot be used (another user made it first) fails this allocation with
// that error, logged once; that index is passed over from then on.
Result<SharedBuffer> allocate_shared_buffer(const ProducerPool& pool, std::uint64_t size);

inline std::span<const std::byte> get_shared_buffer_bytes(const SharedBuffer& buffer) {
    return buffer.bytes();
}
inline std::span<std::byte> get_shared_buffer_bytes_mut(SharedBuffer& buffer) {
    return buffer.bytes_mut();
}

}  // namespace velmora::shared_pool
