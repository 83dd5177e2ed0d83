#include "velmora/ipc/io.hpp"

#include <asio/steady_timer.hpp>

#include "velmora/runtime/asio.hpp"

namespace velmora::ipc {

runtime::Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(runtime::io_context_of(), duration);
    (void)co_await timer.async_wait(runtime::use_task);
}

}  // namespace velmora::ipc
