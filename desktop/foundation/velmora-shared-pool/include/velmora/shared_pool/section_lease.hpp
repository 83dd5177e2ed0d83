#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "velmora/shared_pool/buffer_ref.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool::detail {

// A section lent out of a pool, with the reference it was lent under and the pool it goes back
// to: what a producer's buffer and a consumer's view have in common. Move-only; a moved-from
// lease holds nothing. Ending it (destroying it, or moving another lease onto it) gives the
// section back through `give_back(ref, memory, pool)`, which each side defines for its own pool
// type: giving back means something else to the producer than to the consumer. Section and pool
// reference are taken out of the lease before that call; whatever give_back leaves in them is
// dropped after it returns, the pool reference first.
template <typename Pool>
class SectionLease {
public:
    SectionLease(SharedBufferRef ref, SharedMemory memory, std::shared_ptr<Pool> pool)
        : ref_(std::move(ref)), memory_(std::move(memory)), pool_(std::move(pool)) {}
    SectionLease(SectionLease&& other) noexcept
        : ref_(std::move(other.ref_)),
          memory_(std::move(other.memory_)),
          pool_(std::move(other.pool_)) {
        other.memory_.reset();
    }
    SectionLease& operator=(SectionLease&& other) noexcept {
        if (this != &other) {
            end();
            ref_ = std::move(other.ref_);
            memory_ = std::move(other.memory_);
            other.memory_.reset();
            pool_ = std::move(other.pool_);
        }
        return *this;
    }
    SectionLease(const SectionLease&) = delete;
    SectionLease& operator=(const SectionLease&) = delete;
    ~SectionLease() { end(); }

    const SharedBufferRef& ref() const noexcept { return ref_; }
    const SharedMemory& memory() const noexcept { return *memory_; }
    SharedMemory& memory() noexcept { return *memory_; }

private:
    void end() noexcept {
        if (!memory_) return;
        SharedMemory memory = std::move(*memory_);
        memory_.reset();
        auto pool = std::move(pool_);
        give_back(ref_, memory, pool);
    }

    SharedBufferRef ref_;
    std::optional<SharedMemory> memory_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace velmora::shared_pool::detail
