#include "process/main/runtime/actors/shared_pool/shared_pool_actor.hpp"

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::main_runtime {

runtime::Task<void> run_shared_pool_collector(shared_pool::ConsumerPool pool,
                                              runtime::Clock& clock) {
    while (true) {
        auto sleeping = runtime::sleep(kSharedPoolCollectPeriod, clock);
        co_await std::move(sleeping);
        auto job = runtime::spawn_blocking(
            [pool] { return shared_pool::collect_consumer_pool_garbage(pool); });
        Result<Status> collected = co_await std::move(job);
        if (!collected.ok()) {
            log::error(kSharedPoolTarget, "Failed to run shared pool garbage collection: {}",
                       collected.error().chain_text());
        } else if (!collected->ok()) {
            log::error(kSharedPoolTarget, "Failed to run shared pool garbage collection: {}",
                       collected->error().chain_text());
        }
    }
}

void create_shared_pool_actor(runtime::Executor executor, shared_pool::ConsumerPool pool,
                              runtime::Clock& clock) {
    (void)runtime::spawn(executor, run_shared_pool_collector(std::move(pool), clock));
}

}  // namespace velmora::main_runtime
