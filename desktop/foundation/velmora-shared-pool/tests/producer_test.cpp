#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
    std::uint32_t header_of(const ProducerPool& pool, std::uint64_t size, std::uint64_t index) {
        auto m = open_named_mapping(kExecutionScope, format_pool_name(pool.scope(), size, index),
                                    size + 4, MapAccess::ReadOnly);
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
    EXPECT_TRUE(pool.scope().starts_with(scope + "-")) << pool.scope();
    EXPECT_EQ(first->buffer_ref(), (SharedBufferRef{pool.scope(), 4096, 0, 0}));
    EXPECT_EQ(first->bytes().size(), 4096u);
    EXPECT_EQ(header_of(pool, 4096, 0), 0u);
    EXPECT_EQ(list_sections(kExecutionScope, pool.scope()),
              std::vector<std::string>{section_name(kExecutionScope, pool.scope() + "_4096_0")});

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
    EXPECT_EQ(reused->buffer_ref(), (SharedBufferRef{pool.scope(), 100, 0, 1}));
    EXPECT_EQ(header_of(pool, 100, 0), 1u);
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
    EXPECT_EQ(reused->buffer_ref(), (SharedBufferRef{pool.scope(), 256, 0, 1}));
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

TEST_F(ProducerPoolTest, EveryPoolHasAScopeOfItsOwn) {
    auto a = make_pool();
    auto b = make_pool();
    EXPECT_NE(a.scope(), b.scope());
    for (const auto& instance : {a.scope(), b.scope()}) {
        EXPECT_TRUE(instance.starts_with(scope + "-")) << instance;
        EXPECT_TRUE(validate_section_scope(instance).ok()) << instance;
    }
}

TEST_F(ProducerPoolTest, StartRemovesWhatEndedProducersLeftAndSparesRunningOnes) {
    // Producers of this scope that died without cleaning up: one of the plain scope, one of an
    // instance scope. Their sections are closed here, so nobody holds them any more.
    const std::string crashed_instance = instance_scope(scope);
    for (const auto& pool_scope : {scope, crashed_instance})
        ASSERT_TRUE(create_or_open_shared_memory(kExecutionScope, pool_scope + "_64_0", 64).ok());

    std::optional<ProducerPool> running = make_pool();
    EXPECT_TRUE(list_sections(kExecutionScope, scope).empty());
    EXPECT_TRUE(list_sections(kExecutionScope, crashed_instance).empty());
    auto running_buffer = allocate_shared_buffer(*running, 64);
    ASSERT_TRUE(running_buffer.ok()) << running_buffer.error().full_text();
    const std::string running_scope = running->scope();
    running_buffer = Err("released");  // back in the pool, which still runs

    auto newer = make_pool();
    ASSERT_TRUE(allocate_shared_buffer(newer, 64).ok());
    EXPECT_EQ(list_sections(kExecutionScope, running_scope).size(), 1u)
        << "a running producer's section was taken away";
    running.reset();
    EXPECT_TRUE(list_sections(kExecutionScope, running_scope).empty());
    EXPECT_EQ(list_sections(kExecutionScope, newer.scope()).size(), 1u);
}

// Another local user made the name of our next buffer first. That one allocation fails with a
// clear error, logged once; later allocations pass the name over instead of failing on it.
TEST_F(ProducerPoolTest, ANameOfAnotherUserFailsOneAllocationOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a section of another user";
    test::LogCapture logs;
    auto pool = make_pool();
    const std::string name = "/" + section_name(kExecutionScope, pool.scope() + "_64_0");
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const bool owned_elsewhere = ::fchown(fd, 65534, 65534) == 0;
    ::close(fd);
    struct Unlink {
        std::string name;
        ~Unlink() { ::shm_unlink(name.c_str()); }
    } cleanup{name};
    ASSERT_TRUE(owned_elsewhere);

    auto refused = allocate_shared_buffer(pool, 64);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Shared memory mapping " + name + " belongs to another user");
    for (int round = 0; round < 3; ++round) {
        clock.advance(2s);
        auto buffer = allocate_shared_buffer(pool, 64);
        ASSERT_TRUE(buffer.ok()) << buffer.error().full_text();
        EXPECT_EQ(buffer->buffer_ref().index, 1u);
    }
    int warnings = 0;
    for (const auto& l : logs.lines())
        warnings += l.level <= log::Level::Warn && l.message.find(name) != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST_F(ProducerPoolTest, PoolEndUnlinksEveryName) {
    std::optional<ProducerPool> pool = make_pool();
    const std::string named = pool->scope();
    std::vector<SharedBuffer> buffers;
    for (std::uint64_t size : {16u, 16u, 32u})
        buffers.push_back(*allocate_shared_buffer(*pool, size));
    EXPECT_EQ(list_sections(kExecutionScope, named).size(), 3u);
    pool.reset();
    EXPECT_EQ(list_sections(kExecutionScope, named).size(), 3u) << "buffers keep the pool alive";
    buffers.clear();
    EXPECT_TRUE(list_sections(kExecutionScope, named).empty());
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
