#include <gtest/gtest.h>
#include <sys/mman.h>

#include "support.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::shared_pool {
namespace {

using namespace std::chrono_literals;
using test::kExecutionScope;

class ProducerPoolTest : public ::testing::Test {
protected:
    ProducerPool make_pool(ProducerPoolOptions options = default_producer_pool_options()) {
        options.scope = scope;
        options.clock = clock.clock();
        auto pool = create_producer_pool(test::kScope, std::move(options));
        if (!pool.ok()) throw std::runtime_error(pool.error().full_text());
        return *pool;
    }
    // The header as another process sees it.
    std::uint32_t header_of(std::uint64_t size, std::uint64_t index) {
        auto m = open_named_mapping(kExecutionScope, format_pool_name(scope, size, index), size + 4,
                                    MapAccess::ReadOnly);
        if (!m.ok()) throw std::runtime_error(m.error().full_text());
        return *reinterpret_cast<const std::uint32_t*>(m->view());
    }

    std::string scope = test::unique_scope("p");
    test::ManualClock clock;
};

TEST_F(ProducerPoolTest, NewSlotsStartAtVersionZeroAndGrowByIndex) {
    auto pool = make_pool();
    auto first = allocate_shared_buffer(pool, 4096);
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    EXPECT_EQ(first->buffer_ref(), (SharedBufferRef{scope, 4096, 0, 0}));
    EXPECT_EQ(first->bytes().size(), 4096u);
    EXPECT_EQ(header_of(4096, 0), 0u);
    EXPECT_EQ(list_sections(kExecutionScope, scope),
              std::vector<std::string>{section_name(kExecutionScope, scope + "_4096_0")});

    auto second = allocate_shared_buffer(pool, 4096);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->buffer_ref().index, 1u);

    // Sizes are exact classes: a free slot of 4096 bytes never serves 4097.
    *first = std::move(*second);  // releases index 0
    clock.advance(5s);
    auto other_size = allocate_shared_buffer(pool, 4097);
    ASSERT_TRUE(other_size.ok());
    EXPECT_EQ(other_size->buffer_ref().index, 0u);
    EXPECT_EQ(other_size->buffer_ref().size, 4097u);
}

TEST_F(ProducerPoolTest, ReusesASlotOnlyAfterTheHold) {
    auto pool = make_pool();
    {
        auto b = allocate_shared_buffer(pool, 100);
        ASSERT_TRUE(b.ok());
    }
    clock.advance(999ms);
    {
        auto b = allocate_shared_buffer(pool, 100);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b->buffer_ref().index, 1u) << "reused before the hold was over";
    }
    clock.advance(1ms);  // 1000 ms since index 0 was handed out
    auto reused = allocate_shared_buffer(pool, 100);
    ASSERT_TRUE(reused.ok());
    EXPECT_EQ(reused->buffer_ref(), (SharedBufferRef{scope, 100, 0, 1}));
    EXPECT_EQ(header_of(100, 0), 1u);
}

TEST_F(ProducerPoolTest, AHeldConsumerLockKeepsTheProducerOff) {
    auto pool = make_pool();
    auto consumer = create_consumer_pool(test::kScope);
    SharedBufferRef ref;
    {
        auto b = allocate_shared_buffer(pool, 256);
        ASSERT_TRUE(b.ok());
        ref = b->buffer_ref();
    }
    auto view = open_shared_buffer_view(consumer, ref);
    ASSERT_TRUE(view.ok() && view->has_value());
    clock.advance(2s);
    {
        auto b = allocate_shared_buffer(pool, 256);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b->buffer_ref().index, 1u);
    }
    view->reset();
    auto reused = allocate_shared_buffer(pool, 256);
    ASSERT_TRUE(reused.ok());
    EXPECT_EQ(reused->buffer_ref(), (SharedBufferRef{scope, 256, 0, 1}));
}

TEST_F(ProducerPoolTest, RefusesBadSizesAndScopes) {
    auto pool = make_pool();
    auto zero = allocate_shared_buffer(pool, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().message(), "Size must be greater than 0");

    ProducerPoolOptions bad = default_producer_pool_options();
    bad.scope = "a_b:c";
    auto bad_pool = create_producer_pool(test::kScope, bad);
    ASSERT_TRUE(bad_pool.ok());  // the scope is checked at each allocation
    auto refused = allocate_shared_buffer(*bad_pool, 10);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Scope cannot contain ':'");
}

TEST_F(ProducerPoolTest, StartRemovesStaleNamesAndEndSparesANewerPools) {
    // A previous run of this scope died and left a section behind.
    {
        auto crashed = create_or_open_shared_memory(kExecutionScope, scope + "_64_0", 64);
        ASSERT_TRUE(crashed.ok());
    }
    ASSERT_EQ(list_sections(kExecutionScope, scope).size(), 1u);
    std::optional<ProducerPool> old_pool = make_pool();
    EXPECT_TRUE(list_sections(kExecutionScope, scope).empty());

    auto old_buffer = allocate_shared_buffer(*old_pool, 64);
    ASSERT_TRUE(old_buffer.ok()) << old_buffer.error().full_text();
    old_pool.reset();  // still alive through its buffer

    // A new pool of the same scope starts while the old one winds down, and makes the same name.
    auto new_pool = make_pool();
    auto new_buffer = allocate_shared_buffer(new_pool, 64);
    ASSERT_TRUE(new_buffer.ok()) << new_buffer.error().full_text();
    EXPECT_EQ(pool_name(new_buffer->buffer_ref()), pool_name(old_buffer->buffer_ref()));

    old_buffer = Err("released");  // the old pool ends here
    EXPECT_EQ(list_sections(kExecutionScope, scope).size(), 1u)
        << "the newer pool's name was taken";
}

TEST_F(ProducerPoolTest, PoolEndUnlinksEveryName) {
    std::optional<ProducerPool> pool = make_pool();
    std::vector<SharedBuffer> buffers;
    for (std::uint64_t size : {16u, 16u, 32u})
        buffers.push_back(*allocate_shared_buffer(*pool, size));
    EXPECT_EQ(list_sections(kExecutionScope, scope).size(), 3u);
    pool.reset();
    EXPECT_EQ(list_sections(kExecutionScope, scope).size(), 3u) << "buffers keep the pool alive";
    buffers.clear();
    EXPECT_TRUE(list_sections(kExecutionScope, scope).empty());
}

TEST_F(ProducerPoolTest, DelayedDropWaitsOutTheHold) {
    test::LogCapture logs;
    ProducerPoolOptions options = default_producer_pool_options();
    options.reuse_delay_ms = 100;
    options.delay_drop = true;
    std::optional<ProducerPool> pool = make_pool(options);
    { ASSERT_TRUE(allocate_shared_buffer(*pool, 8).ok()); }
    clock.advance(30ms);
    const auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 70ms);
    EXPECT_TRUE(logs.contains(log::Level::Info, "Delaying shared memory drop for 70 ms"));

    options.delay_drop = false;
    pool = make_pool(options);
    { ASSERT_TRUE(allocate_shared_buffer(*pool, 8).ok()); }
    pool.reset();
    int delays = 0;
    for (const auto& l : logs.lines()) delays += l.message.starts_with("Delaying") ? 1 : 0;
    EXPECT_EQ(delays, 1);
}

}  // namespace
}  // namespace velmora::shared_pool
