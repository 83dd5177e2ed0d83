#pragma once
// The shared pool actor: unmaps the shared-memory sections the main process has not used for a
// while. It has no handle and no request channel.

#include <chrono>
#include <string_view>

#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/consumer.hpp"

namespace velmora::main_runtime {

inline constexpr std::string_view kSharedPoolTarget =
    "velmora::process::main::runtime::actors::shared_pool";
inline constexpr auto kSharedPoolCollectPeriod = shared_pool::kCollectInterval;

// Forever: wait 2 s on `clock`, then collect the pool's idle views as a job on the blocking
// pool; a failure is logged and the loop goes on. It ends only with the run time.
runtime::Task<void> run_shared_pool_collector(shared_pool::ConsumerPool pool,
                                              runtime::Clock& clock);

// Starts the collector detached on `executor`.
void create_shared_pool_actor(runtime::Executor executor, shared_pool::ConsumerPool pool,
                              runtime::Clock& clock);

}  // namespace velmora::main_runtime
