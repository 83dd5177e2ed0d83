#pragma once
// Shared pieces of the recording tests: a polling wait and a scripted capture service.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::recording_test {

// Polls `done` every 2 ms for up to five seconds.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A capture service in memory: the test pushes its messages and ends it, and reads what the
// actor sent it.
class FakeCaptureService final : public local_capture_actor::CaptureService {
public:
    explicit FakeCaptureService(app::LocalCaptureArgs a) : args(std::move(a)) {}

    runtime::Task<service::ServiceState> state() override {
        std::lock_guard lock(mutex_);
        co_return state_;
    }
    runtime::Task<Result<runtime::Receiver<app::LocalCaptureServiceMessage>>> take_receiver()
        override {
        std::lock_guard lock(mutex_);
        if (!receiver_) co_return Err("service receiver is not available");
        runtime::Receiver<app::LocalCaptureServiceMessage> r = std::move(*receiver_);
        receiver_.reset();
        co_return r;
    }
    runtime::Task<Status> send(app::LocalCaptureMainMessage message) override {
        std::lock_guard lock(mutex_);
        if (state_.is_exited()) co_return Err("service is already terminated");
        sent_.push_back(app::debug_text(message));
        co_return Status{};
    }
    runtime::Task<void> terminate(std::chrono::steady_clock::duration) override {
        end(service::ServiceState::exited(true, true));
        co_return;
    }

    // A message as if the service had sent it.
    void say(app::LocalCaptureServiceMessage message) {
        auto sender = messages_.sender;
        (void)sender.try_send(std::move(message));
    }
    void say_status(app::LocalCaptureStatus status) {
        say(app::LocalCaptureServiceMessage::make_status_update({std::move(status)}));
    }
    // The process ends: its messages close after the state is recorded.
    void end(service::ServiceState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        messages_.sender.reset();
    }
    void crash() { end(service::ServiceState::exited(false, false)); }

    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return state_.is_exited();
    }

    const app::LocalCaptureArgs args;

private:
    mutable std::mutex mutex_;
    service::ServiceState state_{service::ServiceState::Kind::Ready};
    runtime::Channel<app::LocalCaptureServiceMessage> messages_ =
        runtime::channel<app::LocalCaptureServiceMessage>(64);
    std::optional<runtime::Receiver<app::LocalCaptureServiceMessage>> receiver_{
        std::move(messages_.receiver)};
    std::vector<std::string> sent_;
};

// Every service the actor spawned, in order.
struct FakeServices {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeCaptureService>> made;
    bool fail = false;

    local_capture_actor::SpawnCaptureService spawner() {
        return [this](app::LocalCaptureArgs args)
                   -> runtime::Task<Result<local_capture_actor::CaptureServicePtr>> {
            std::lock_guard lock(mutex);
            if (fail) co_return Err("spawn failed");
            auto service = std::make_shared<FakeCaptureService>(std::move(args));
            made.push_back(service);
            co_return local_capture_actor::CaptureServicePtr(service);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return made.size();
    }
    std::shared_ptr<FakeCaptureService> at(std::size_t i) {
        std::lock_guard lock(mutex);
        return made.at(i);
    }
};

}  // namespace velmora::recording_test
