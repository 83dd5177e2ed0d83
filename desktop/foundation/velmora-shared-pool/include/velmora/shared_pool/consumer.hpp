#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/base/result.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/shared_pool/buffer_ref.hpp"
#include "velmora/shared_pool/clock.hpp"
#include "velmora/shared_pool/section_lease.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool {

// A cached section is unmapped by the collection once it has been idle for longer than this.
inline constexpr std::uint64_t kConsumerIdleMs = 1000;
// How often the main runtime collects idle views (its shared pool actor).
inline constexpr std::chrono::milliseconds kCollectInterval{2000};

namespace detail {
struct ConsumerTable;
// Puts a view's section back into the table's cache and drops its consumer lock; failures are
// logged (closing the section drops the lock just the same).
void give_back(const SharedBufferRef& ref, SharedMemory& memory,
               std::shared_ptr<ConsumerTable>& table) noexcept;
}  // namespace detail

class SharedBufferView;

// The consuming side: opens buffers of producers in other processes by their references and
// keeps their sections mapped after a view ends, so that a stream cycling through a few
// buffers maps each of them once. A copyable handle.
class ConsumerPool {
private:
    friend ConsumerPool create_consumer_pool(execution_scope::ExecutionScope, MonotonicClock);
    friend Result<std::optional<SharedBufferView>> open_shared_buffer_view(const ConsumerPool&,
                                                                           const SharedBufferRef&);
    friend Status collect_consumer_pool_garbage(const ConsumerPool&);
    explicit ConsumerPool(std::shared_ptr<detail::ConsumerTable> table)
        : table_(std::move(table)) {}

    std::shared_ptr<detail::ConsumerTable> table_;
};

// An open buffer: the producer's section mapped read-only, with the buffer's consumer lock
// held for the view's whole life, so the producer cannot reuse the buffer meanwhile.
// Move-only; destroying it puts the section back into the pool's cache and then unlocks.
class SharedBufferView {
public:
    const SharedBufferRef& buffer_ref() const noexcept { return lease_.ref(); }
    // Exactly buffer_ref().size bytes.
    std::span<const std::byte> payload() const noexcept { return lease_.memory().payload(); }

private:
    friend Result<std::optional<SharedBufferView>> open_shared_buffer_view(const ConsumerPool&,
                                                                           const SharedBufferRef&);
    SharedBufferView(SharedBufferRef ref, SharedMemory memory,
                     std::shared_ptr<detail::ConsumerTable> pool)
        : lease_(std::move(ref), std::move(memory), std::move(pool)) {}

    detail::SectionLease<detail::ConsumerTable> lease_;
};

// The execution scope must be the producers' (it is part of every section name).
ConsumerPool create_consumer_pool(execution_scope::ExecutionScope execution_scope,
                                  MonotonicClock clock = {});

// A view of the buffer; absent when the buffer cannot be had (its section cannot be opened,
// or the producer has handed the buffer out again since the reference was made); or an error.
// A cached section is used again only while its name still refers to it (device and inode);
// otherwise the name is opened afresh.
// The reference is checked before anything is derived from it; the consumer lock is taken
// before the version is compared, so a view never covers a buffer being rewritten.
Result<std::optional<SharedBufferView>> open_shared_buffer_view(const ConsumerPool& pool,
                                                                const SharedBufferRef& ref);

inline std::span<const std::byte> shared_buffer_view_payload(const SharedBufferView& view) {
    return view.payload();
}

// `length` bytes at `offset` in the payload (a plane of a frame, say), or an error when that
// range does not lie inside the payload. Offsets from another process go through here.
Result<std::span<const std::byte>> shared_buffer_view_range(const SharedBufferView& view,
                                                            std::uint64_t offset,
                                                            std::uint64_t length);

// Unmaps cached sections that have been idle for more than kConsumerIdleMs.
Status collect_consumer_pool_garbage(const ConsumerPool& pool);

}  // namespace velmora::shared_pool
