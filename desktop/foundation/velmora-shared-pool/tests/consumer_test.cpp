#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::shared_pool {
namespace {

using namespace std::chrono_literals;
using test::kExecutionScope;
using test::mapped_count;

class ConsumerPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = default_producer_pool_options();
        options.scope = scope;
        options.clock = producer_clock.clock();
        auto p = create_producer_pool(test::kScope, options);
        ASSERT_TRUE(p.ok());
        producer.emplace(*p);
        consumer.emplace(create_consumer_pool(test::kScope, consumer_clock.clock()));
    }

    // Hands out a buffer filled with `fill`, releases it, and returns its reference.
    SharedBufferRef produce(std::uint64_t size, std::uint8_t fill) {
        auto b = allocate_shared_buffer(*producer, size);
        if (!b.ok()) throw std::runtime_error(b.error().full_text());
        std::memset(b->bytes_mut().data(), fill, size);
        return b->buffer_ref();
    }

    SharedBufferView open(const SharedBufferRef& ref) {
        auto v = open_shared_buffer_view(*consumer, ref);
        if (!v.ok()) throw std::runtime_error(v.error().full_text());
        if (!v->has_value()) throw std::runtime_error("absent");
        return std::move(**v);
    }

    std::string section(const SharedBufferRef& ref) {
        return section_name(kExecutionScope, pool_name(ref));
    }

    std::string scope = test::unique_scope("c");
    test::ManualClock producer_clock, consumer_clock;
    std::optional<ProducerPool> producer;
    std::optional<ConsumerPool> consumer;
};

TEST_F(ConsumerPoolTest, ViewsReadTheFrameAndComeBackFromTheCache) {
    const auto ref = produce(5000, 0xab);
    {
        auto view = open(ref);
        EXPECT_EQ(view.buffer_ref(), ref);
        ASSERT_EQ(view.payload().size(), 5000u);
        EXPECT_EQ(view.payload()[0], std::byte{0xab});
        EXPECT_EQ(view.payload()[4999], std::byte{0xab});

        auto twice = open_shared_buffer_view(*consumer, ref);
        ASSERT_FALSE(twice.ok());
        EXPECT_EQ(twice.error().message(), "Buffer " + pool_name(ref) + " is already in use");
    }
    EXPECT_EQ(mapped_count(section(ref)), 2) << "producer's and consumer's cached mapping";
    EXPECT_EQ(open(ref).payload()[17], std::byte{0xab});
    EXPECT_EQ(mapped_count(section(ref)), 2) << "served from the cache, not mapped again";
}

// The cached section is served only while its name still refers to it: a name taken away
// gives nothing, and a name made anew (same scope, size, index and version) gives the new
// section's bytes.
TEST_F(ConsumerPoolTest, ACachedSectionServesOnlyWhileItsNameRefersToIt) {
    const auto ref = produce(64, 1);
    { auto view = open(ref); }
    const std::string name = "/" + section(ref);
    ASSERT_EQ(::shm_unlink(name.c_str()), 0);
    auto gone = open_shared_buffer_view(*consumer, ref);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());

    auto remade = create_or_open_shared_memory(kExecutionScope, pool_name(ref), 64);
    ASSERT_TRUE(remade.ok()) << remade.error().full_text();
    remade->write_version(ref.version);
    std::memset(remade->payload_mut().data(), 2, 64);
    EXPECT_EQ(open(ref).payload()[0], std::byte{2});
    ::shm_unlink(name.c_str());
}

TEST_F(ConsumerPoolTest, AStaleReferenceIsRefused) {
    const auto old_ref = produce(64, 1);
    { auto view = open(old_ref); }
    producer_clock.advance(1s);
    const auto new_ref = produce(64, 2);
    ASSERT_EQ(new_ref.index, old_ref.index);
    ASSERT_EQ(new_ref.version, old_ref.version + 1);

    auto stale = open_shared_buffer_view(*consumer, old_ref);
    ASSERT_TRUE(stale.ok());
    EXPECT_FALSE(stale->has_value());
    EXPECT_EQ(mapped_count(section(old_ref)), 1) << "the stale cached section is released";

    auto view = open(new_ref);
    EXPECT_EQ(view.payload()[0], std::byte{2});
}

TEST_F(ConsumerPoolTest, ALockHeldElsewhereRefusesTheView) {
    const auto ref = produce(64, 1);
    // Another process holding the lock looks the same as another open of the section here.
    auto other = open_named_mapping(kExecutionScope, pool_name(ref), 68, MapAccess::ReadOnly);
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(*try_lock_section(*other), LockAttempt::Acquired);
    auto refused = open_shared_buffer_view(*consumer, ref);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Consumer lock is already held by another process");
    ASSERT_TRUE(unlock_section(*other).ok());
    EXPECT_NO_THROW(open(ref));
}

TEST_F(ConsumerPoolTest, BadReferencesAreRefusedWithoutTouchingMemory) {
    test::LogCapture logs;
    const auto ref = produce(1000, 7);
    struct Case {
        SharedBufferRef ref;
        const char* outcome;  // "absent", "error" or "view"
        std::string warning;
    };
    auto with = [&](auto change) {
        SharedBufferRef r = ref;
        change(r);
        return r;
    };
    const Case cases[] = {
        {ref, "view", ""},
        {with([](auto& r) { r.size = 0; }), "absent",
         "Failed to open shared memory: Size must be greater than 0"},
        {with([](auto& r) { r.index = 99; }), "absent",
         "Failed to open shared memory: Failed to open shared memory mapping 2"},
        {with([](auto& r) { r.scope = "../../x"; }), "error", ""},
        {with([](auto& r) { r.size = UINT64_MAX; }), "error", ""},
        {with([](auto& r) { r.version += 5; }), "absent", ""},
    };
    for (const auto& c : cases) {
        auto v = open_shared_buffer_view(*consumer, c.ref);
        const char* got = !v.ok() ? "error" : v->has_value() ? "view" : "absent";
        EXPECT_STREQ(got, c.outcome) << pool_name(c.ref) << " v" << c.ref.version;
        if (!c.warning.empty()) {
            EXPECT_TRUE(logs.contains(log::Level::Warn, c.warning)) << c.warning;
        }
    }

    // A section that is smaller than the size its reference claims.
    const std::string liar = section_name(kExecutionScope, format_pool_name(scope, 1 << 20, 0));
    int fd = ::shm_open(("/" + liar).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    ::close(fd);
    auto v = open_shared_buffer_view(*consumer, SharedBufferRef{scope, 1 << 20, 0, 0});
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(v->has_value());
    ::shm_unlink(("/" + liar).c_str());
}

TEST_F(ConsumerPoolTest, RangesFromOtherProcessesAreChecked) {
    auto view = open(produce(100, 3));
    struct Case {
        std::uint64_t offset, length;
        bool ok;
    };
    for (const Case& c : {Case{0, 100, true}, Case{40, 60, true}, Case{100, 0, true},
                          Case{0, 101, false}, Case{101, 0, false}, Case{60, 41, false},
                          Case{UINT64_MAX, 2, false}, Case{2, UINT64_MAX, false}}) {
        auto range = shared_buffer_view_range(view, c.offset, c.length);
        EXPECT_EQ(range.ok(), c.ok) << c.offset << "+" << c.length;
        if (range.ok()) {
            EXPECT_EQ(range->size(), c.length);
            EXPECT_EQ(range->data(), view.payload().data() + c.offset);
        }
    }
}

TEST_F(ConsumerPoolTest, CollectionUnmapsIdleSectionsOnly) {
    const auto idle_ref = produce(64, 1);
    const auto busy_ref = produce(64, 2);
    { auto idle = open(idle_ref); }
    auto busy = open(busy_ref);
    consumer_clock.advance(1000ms);
    ASSERT_TRUE(collect_consumer_pool_garbage(*consumer).ok());
    EXPECT_EQ(mapped_count(section(idle_ref)), 2) << "idle for exactly 1000 ms: kept";

    consumer_clock.advance(1ms);
    ASSERT_TRUE(collect_consumer_pool_garbage(*consumer).ok());
    EXPECT_EQ(mapped_count(section(idle_ref)), 1) << "only the producer's mapping is left";
    EXPECT_EQ(mapped_count(section(busy_ref)), 2) << "an open view is never collected";

    // A collected buffer is opened again by name.
    EXPECT_EQ(open(idle_ref).payload()[0], std::byte{1});
}

}  // namespace
}  // namespace velmora::shared_pool
