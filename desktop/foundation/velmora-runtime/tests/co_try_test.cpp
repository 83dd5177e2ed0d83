#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace velmora::runtime;

namespace {

// Counts live copies, so that a value destroyed twice (or never) shows.
struct Tracked {
    explicit Tracked(std::shared_ptr<int> live) : live(std::move(live)) { ++*this->live; }
    Tracked(const Tracked& o) : live(o.live) { ++*live; }
    Tracked(Tracked&& o) noexcept : live(o.live) { ++*live; }
    ~Tracked() { --*live; }
    std::shared_ptr<int> live;
};

Task<Result<int>> value_or_error(bool fail, Tracked arg) {
    (void)arg;
    if (fail) co_return Err("inner");
    co_return 7;
}

Task<Status> status_of(bool fail) {
    if (fail) co_return Err("broken");
    co_return ok();
}

Task<Result<std::string>> chain(bool fail_first, bool fail_second, std::shared_ptr<int> live,
                                int& reached) {
    CO_TRY(a, value_or_error(fail_first, Tracked(live)));
    reached = 1;
    CO_CHECK_CTX(status_of(fail_second), "second step");
    reached = 2;
    CO_TRY(b, Result<int>(a + 1));  // a plain Result takes the same path without suspending
    CO_CHECK(Status{});
    co_return std::to_string(a) + "," + std::to_string(b);
}

Task<Status> returned(bool fail) {
    CO_RETURN(status_of(fail));
}

TEST(CoTry, AwaitsTasksAndPlainResultsAndReturnsTheFirstFailure) {
    Runtime rt({.worker_threads = 1});
    struct Case {
        bool fail_first, fail_second;
        std::string expected;
        int reached;
    };
    for (const Case& c : {Case{false, false, "7,8", 2}, Case{true, false, "error: inner", 0},
                          Case{false, true, "error: second step: broken", 1}}) {
        auto live = std::make_shared<int>(0);
        int reached = 0;
        Result<std::string> r = rt.block_on(chain(c.fail_first, c.fail_second, live, reached));
        std::string got = r.ok() ? *r : "error: " + r.error().chain_text();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(*live, 0) << "an argument of an awaited task was destroyed twice or leaked";
    }
    EXPECT_TRUE(rt.block_on(returned(false)).ok());
    EXPECT_EQ(rt.block_on(returned(true)).error().message(), "broken");
}

}  // namespace
