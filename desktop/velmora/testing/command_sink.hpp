#pragma once
// The command actor's stand-in for tests and tools: it records every command sent into its
// queue and applies it to a real store manager through the reducer, one at a time and in order.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::project_actor::testing {

class CommandSink {
public:
    // Starts the draining task on `executor`. It ends once every sender is gone.
    explicit CommandSink(runtime::Executor executor, std::size_t capacity = 64);

    runtime::Sender<store::GenericCommand> sender() const { return sender_; }
    // Drops the sink's own sender, so the queue closes with the last outside sender.
    void release_sender() { sender_.reset(); }
    store::StoreManager& manager() const { return *manager_; }

    std::vector<store::GenericCommand> commands() const;
    std::vector<std::string> tags() const;
    // Called for every command as it is taken, before it is applied.
    void on_command(std::function<void(const store::GenericCommand&)> callback);
    // Waits until `count` commands are applied, or the queue has ended (every sender gone).
    void wait_applied(std::size_t count) const;
    void wait_ended() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<store::StoreManager> manager_;
    runtime::Sender<store::GenericCommand> sender_;
};

}  // namespace velmora::project_actor::testing
