// Producer and consumer in two processes, as the services and the main process use them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "support.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::shared_pool {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::kExecutionScope;
using test::receive_record;
using test::send_record;
using test::WireRef;

std::uint8_t pattern(std::uint64_t i, std::uint32_t version) {
    return static_cast<std::uint8_t>(i * 131 + version * 7 + 1);
}

TEST(CrossProcess, ConsumerReadsAFrameOfAProducerInAnotherProcess) {
    const std::string scope = test::unique_scope("x");
    constexpr std::uint64_t kSize = 1920 * 1080 * 4;
    Child producer([&](int in, int out) {
        auto options = default_producer_pool_options();
        options.scope = scope;
        auto pool = create_producer_pool(test::kScope, options);
        if (!pool.ok()) return 1;
        auto buffer = allocate_shared_buffer(*pool, kSize);
        if (!buffer.ok()) return 2;
        auto bytes = buffer->bytes_mut();
        for (std::uint64_t i = 0; i < kSize; ++i) bytes[i] = std::byte{pattern(i, 0)};
        const auto& ref = buffer->buffer_ref();
        send_record(out, WireRef::of(ref));
        char done;
        receive_record(in, done);  // the pool ends when this process does
        return 0;
    });

    WireRef wire{};
    ASSERT_TRUE(receive_record(producer.in(), wire));
    auto consumer = create_consumer_pool(test::kScope);
    const SharedBufferRef ref = wire.ref();
    ASSERT_TRUE(ref.scope.starts_with(scope + "-")) << ref.scope;
    {
        auto view = open_shared_buffer_view(consumer, ref);
        ASSERT_TRUE(view.ok()) << view.error().full_text();
        ASSERT_TRUE(view->has_value());
        auto payload = (*view)->payload();
        ASSERT_EQ(payload.size(), kSize);
        std::uint64_t wrong = 0;
        for (std::uint64_t i = 0; i < kSize; ++i) wrong += payload[i] != std::byte{pattern(i, 0)};
        EXPECT_EQ(wrong, 0u);
    }
    send_record(producer.out(), 'x');
    ASSERT_EQ(producer.wait(), 0);
    EXPECT_TRUE(list_sections(kExecutionScope, ref.scope).empty())
        << "names left after the pool ended";

    // The producer and the name are gone: the cached section no longer serves the reference.
    EXPECT_FALSE(open_shared_buffer_view(consumer, ref)->has_value());
}

// A producer process fills a buffer and ends; a new producer process of the same scope fills
// the same size class and index at the same version. The consumer, whose cache still maps the
// first producer's section, must read the second producer's frame.
TEST(CrossProcess, AfterAProducerRestartsTheConsumerReadsTheNewFrame) {
    const std::string scope = test::unique_scope("x");
    const auto run_producer = [&](std::uint8_t fill) {
        return std::make_unique<Child>([&scope, fill](int in, int out) {
            auto options = default_producer_pool_options();
            options.scope = scope;
            auto pool = create_producer_pool(test::kScope, options);
            if (!pool.ok()) return 1;
            auto buffer = allocate_shared_buffer(*pool, 4096);
            if (!buffer.ok()) return 2;
            std::memset(buffer->bytes_mut().data(), fill, 4096);
            send_record(out, WireRef::of(buffer->buffer_ref()));
            char done;
            receive_record(in, done);
            return 0;
        });
    };
    auto consumer = create_consumer_pool(test::kScope);
    const auto first_byte = [&](const SharedBufferRef& ref) -> int {
        auto view = open_shared_buffer_view(consumer, ref);
        if (!view.ok() || !view->has_value()) return -1;
        return static_cast<int>((*view)->payload()[0]);
    };

    WireRef a{}, b{};
    auto producer_a = run_producer(0xaa);
    ASSERT_TRUE(receive_record(producer_a->in(), a));
    EXPECT_EQ(first_byte(a.ref()), 0xaa);  // released into the consumer's cache
    ASSERT_EQ(producer_a->wait(), 0);

    auto producer_b = run_producer(0xbb);
    ASSERT_TRUE(receive_record(producer_b->in(), b));
    ASSERT_EQ((std::tuple{b.size, b.index, b.version}), (std::tuple{a.size, a.index, a.version}));
    EXPECT_NE(b.ref().scope, a.ref().scope) << "two pools shared a scope";
    EXPECT_EQ(first_byte(b.ref()), 0xbb);
    EXPECT_EQ(first_byte(a.ref()), -1) << "the ended producer's frame was still served";
    send_record(producer_b->out(), 'x');
    EXPECT_EQ(producer_b->wait(), 0);
}

// The consumer in a child holds a view while the producer (here) tries to reuse the buffer.
TEST(CrossProcess, AConsumerLockInAnotherProcessKeepsTheProducerOff) {
    const std::string scope = test::unique_scope("x");
    test::ManualClock clock;
    auto options = default_producer_pool_options();
    options.scope = scope;
    options.clock = clock.clock();
    auto pool = create_producer_pool(test::kScope, options);
    ASSERT_TRUE(pool.ok());

    Child consumer_process([&](int in, int out) {
        auto consumer = create_consumer_pool(test::kScope);
        WireRef wire{};
        receive_record(in, wire);
        const SharedBufferRef ref = wire.ref();
        auto view = open_shared_buffer_view(consumer, ref);
        char opened = view.ok() && view->has_value() ? 'v' : 'n';
        send_record(out, opened);
        char command;
        receive_record(in, command);  // release
        view = Err("released");
        send_record(out, 'r');
        receive_record(in, command);  // try the old reference again
        auto stale = open_shared_buffer_view(consumer, ref);
        send_record(out, stale.ok() ? (stale->has_value() ? 'v' : 'a') : 'e');
        return 0;
    });

    SharedBufferRef first;
    {
        auto b = allocate_shared_buffer(*pool, 4096);
        ASSERT_TRUE(b.ok());
        first = b->buffer_ref();
    }
    send_record(consumer_process.out(), WireRef::of(first));
    char reply = 0;
    ASSERT_TRUE(receive_record(consumer_process.in(), reply));
    ASSERT_EQ(reply, 'v');

    clock.advance(5s);
    {
        auto b = allocate_shared_buffer(*pool, 4096);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b->buffer_ref().index, 1u) << "reused a buffer another process was reading";
    }
    send_record(consumer_process.out(), 'r');
    ASSERT_TRUE(receive_record(consumer_process.in(), reply));
    {
        auto b = allocate_shared_buffer(*pool, 4096);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b->buffer_ref(), (SharedBufferRef{pool->scope(), 4096, 0, 1}));
    }
    send_record(consumer_process.out(), 's');
    ASSERT_TRUE(receive_record(consumer_process.in(), reply));
    EXPECT_EQ(reply, 'a') << "a reference of the old version was not refused";
    EXPECT_EQ(consumer_process.wait(), 0);
}

// The producer hands out the next frame (reusing the same buffer whenever it is free) while the
// consumer opens and reads the previous one: whatever the consumer manages to open must be
// exactly the frame its reference names, never one that is being rewritten.
TEST(CrossProcess, ViewsNeverSeeATornFrame) {
    const std::string scope = test::unique_scope("x");
    constexpr std::uint64_t kSize = 64 * 1024;
    constexpr int kFrames = 3000;
    Child producer([&](int in, int out) {
        auto options = default_producer_pool_options();
        options.scope = scope;
        options.reuse_delay_ms = 0;
        auto pool = create_producer_pool(test::kScope, options);
        if (!pool.ok()) return 1;
        for (int f = 0; f < kFrames; ++f) {
            auto buffer = allocate_shared_buffer(*pool, kSize);
            if (!buffer.ok()) return 2;
            const auto& ref = buffer->buffer_ref();
            std::memset(buffer->bytes_mut().data(), pattern(ref.index, ref.version), kSize);
            if (!send_record(out, WireRef::of(ref))) return 3;
            buffer = Err("released");
            char ack;
            if (!receive_record(in, ack)) return 4;
        }
        return 0;
    });

    auto consumer = create_consumer_pool(test::kScope);
    int viewed = 0, missed = 0, torn = 0;
    WireRef wire{};
    while (receive_record(producer.in(), wire)) {
        send_record(producer.out(), 'k');  // let the producer race this open
        auto view = open_shared_buffer_view(consumer, wire.ref());
        if (!view.ok() || !view->has_value()) {  // rewritten already, or briefly locked: fine
            ++missed;
            continue;
        }
        ++viewed;
        const auto expected = std::byte{pattern(wire.index, wire.version)};
        for (std::byte b : (*view)->payload()) {
            if (b != expected) {
                ++torn;
                break;
            }
        }
    }
    EXPECT_EQ(producer.wait(), 0);
    EXPECT_GT(viewed, 0);
    EXPECT_EQ(torn, 0) << "of " << viewed << " views (" << missed << " missed)";
}

}  // namespace
}  // namespace velmora::shared_pool
