#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <string>

#include "velmora/runtime/asio.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora::runtime;

namespace {

TEST(Asio, OperationsAreAwaitableInTasks) {
    Runtime rt({.worker_threads = 2});
    using Socket = asio::local::stream_protocol::socket;
    Socket a(io_context_of(rt.executor())), b(io_context_of(rt.executor()));
    asio::local::connect_pair(a, b);

    auto reader = rt.spawn([](Socket& s) -> Task<std::string> {
        std::string buf(5, '\0');
        auto [ec, n] = co_await asio::async_read(s, asio::buffer(buf), use_task);
        if (ec) co_return "error: " + ec.message();
        co_return buf.substr(0, n);
    }(b));
    auto writer = rt.spawn([](Socket& s) -> Task<std::size_t> {
        auto [ec, n] =
            co_await asio::async_write(s, asio::buffer(std::string_view("hello")), use_task);
        co_return ec ? 0 : n;
    }(a));
    EXPECT_EQ(*writer.blocking_join(), 5u);
    EXPECT_EQ(*reader.blocking_join(), "hello");

    // Closing the peer ends a pending read with an error.
    auto pending = rt.spawn([](Socket& s) -> Task<bool> {
        char c;
        auto [ec, n] = co_await s.async_read_some(asio::buffer(&c, 1), use_task);
        co_return static_cast<bool>(ec);
    }(b));
    a.close();
    EXPECT_TRUE(*pending.blocking_join());
}

}  // namespace
