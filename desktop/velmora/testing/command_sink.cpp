#include "command_sink.hpp"

#include <condition_variable>

#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::project_actor::testing {

struct CommandSink::State {
    mutable std::mutex mu;
    mutable std::condition_variable idle;
    std::size_t taken = 0;
    std::size_t applied = 0;
    bool ended = false;
    std::vector<store::GenericCommand> commands;
    std::function<void(const store::GenericCommand&)> callback;
};

namespace {
runtime::Task<void> drain(std::shared_ptr<CommandSink::State> state,
                          std::shared_ptr<store::StoreManager> manager,
                          runtime::Receiver<store::GenericCommand> queue) {
    for (;;) {
        std::optional<store::GenericCommand> command = co_await queue.recv();
        if (!command) break;
        std::function<void(const store::GenericCommand&)> callback;
        {
            std::lock_guard lock(state->mu);
            state->commands.push_back(*command);
            ++state->taken;
            callback = state->callback;
        }
        if (callback) callback(*command);
        auto dispatching = manager->dispatch_command(std::move(*command));
        Status applied = co_await std::move(dispatching);
        if (!applied.ok()) {
            log::warn("velmora::testing::command_sink", "Command failed: {}",
                      applied.error().full_text());
        }
        std::lock_guard lock(state->mu);
        ++state->applied;
        state->idle.notify_all();
    }
    std::lock_guard lock(state->mu);
    state->ended = true;
    state->idle.notify_all();
}
}  // namespace

CommandSink::CommandSink(runtime::Executor executor, std::size_t capacity)
    : state_(std::make_shared<State>()) {
    manager_ = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    auto queue = runtime::channel<store::GenericCommand>(capacity);
    sender_ = queue.sender;
    runtime::spawn(executor, drain(state_, manager_, std::move(queue.receiver)));
}

std::vector<store::GenericCommand> CommandSink::commands() const {
    std::lock_guard lock(state_->mu);
    return state_->commands;
}

std::vector<std::string> CommandSink::tags() const {
    std::vector<std::string> out;
    for (const auto& command : commands()) out.emplace_back(store::command_kind_tag(command.kind));
    return out;
}

void CommandSink::on_command(std::function<void(const store::GenericCommand&)> callback) {
    std::lock_guard lock(state_->mu);
    state_->callback = std::move(callback);
}

void CommandSink::wait_applied(std::size_t count) const {
    std::unique_lock lock(state_->mu);
    state_->idle.wait(lock, [&] { return state_->ended || state_->applied >= count; });
}

void CommandSink::wait_ended() const {
    std::unique_lock lock(state_->mu);
    state_->idle.wait(lock, [&] { return state_->ended; });
}

}  // namespace velmora::project_actor::testing
