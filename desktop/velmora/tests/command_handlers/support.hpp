#pragma once
// The request handlers' tests: the command actor's fixture (a real store manager, a command
// channel the tests read) plus fake actors and a way to run a handler on a test clock.

#include <atomic>

#include "../command_actor/support.hpp"
#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::command_actor::testing {

// Runs `task` to its end on the fixture's run time while the test clock moves on by 100 ms
// whenever the task sleeps; gives the outcome and how many times the clock moved.
struct ClockedRun {
    Status status;
    int advances = 0;
};
// `at_first_sleep` runs once, when the task first sleeps, before the clock moves.
inline ClockedRun run_on_clock(Fixture& f, runtime::TestClock& clock, Task<Status> task,
                               std::function<void()> at_first_sleep = {}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto out = std::make_shared<Status>();
    auto wrap = [](Task<Status> t, std::shared_ptr<Status> out,
                   std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
        *out = co_await std::move(t);
        done->store(true);
    };
    (void)f.rt.spawn(wrap(std::move(task), out, done));
    ClockedRun run;
    for (int i = 0; i < 200000 && !done->load(); ++i) {
        if (clock.pending_timers() > 0) {
            if (at_first_sleep) std::exchange(at_first_sleep, nullptr)();
            clock.advance(std::chrono::milliseconds(100));
            ++run.advances;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    EXPECT_TRUE(done->load());
    run.status = *out;
    return run;
}

inline std::string message_of(const Status& s) {
    return s.ok() ? std::string("ok") : s.error().message();
}

}  // namespace velmora::command_actor::testing
