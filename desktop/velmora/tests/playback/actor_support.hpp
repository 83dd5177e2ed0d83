#pragma once

// Shared pieces of the playback and player actor tests: a fake service whose sends the test
// reads and whose reports the test makes, the spawn that hands them out, an empty store and the
// stand-ins for opening packets.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::playback_test {

// What one fake service was started with and sent; `to_actor` speaks for the service.
template <class Args, class Sent, class ServiceMessage>
struct ServiceRecord {
    using Message = ServiceMessage;
    std::mutex mutex;
    Args args;
    std::vector<Sent> sent;
    bool dropped = false;
    runtime::Sender<ServiceMessage> to_actor;
    std::optional<runtime::Receiver<ServiceMessage>> messages;

    std::vector<Sent> sent_so_far() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// The service interface's common part: the receiver handed over once, and `dropped` set when
// the actor lets the service go. `record` puts a sent message into the record (under its lock).
template <class Service, class Record, class MainMessage, class ServiceMessage>
class FakeService : public Service {
public:
    explicit FakeService(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    ~FakeService() override {
        std::lock_guard lock(r_->mutex);
        r_->dropped = true;
    }
    runtime::Task<Status> send(MainMessage message) override {
        std::lock_guard lock(r_->mutex);
        record(*r_, message);
        co_return Status{};
    }
    runtime::Task<Result<runtime::Receiver<ServiceMessage>>> take_receiver() override {
        std::lock_guard lock(r_->mutex);
        auto out = std::move(*r_->messages);
        r_->messages.reset();
        co_return out;
    }

protected:
    virtual void record(Record& r, const MainMessage& message) = 0;
    std::shared_ptr<Record> r_;
};

// The services the actor has started, in order, each with its record.
template <class Record>
class ServiceList {
public:
    // A record for a new service started with `args`, with its report queue.
    template <class Args>
    std::shared_ptr<Record> start(Args args) {
        auto r = std::make_shared<Record>();
        r->args = std::move(args);
        auto queue = runtime::channel<typename Record::Message>(16);
        r->to_actor = std::move(queue.sender);
        r->messages.emplace(std::move(queue.receiver));
        std::lock_guard lock(mutex_);
        services_.push_back(r);
        return r;
    }
    std::shared_ptr<Record> at(std::size_t i) {
        std::lock_guard lock(mutex_);
        return i < services_.size() ? services_[i] : nullptr;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return services_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Record>> services_;
};

// A store that takes commands without changing anything.
inline std::shared_ptr<store::StoreManager> inert_store() {
    return std::make_shared<store::StoreManager>(
        [](const store::Root&,
           const store::GenericCommand&) -> Result<std::vector<store::GenericPatch>> {
            return std::vector<store::GenericPatch>{};
        },
        store::Store{store::initial_root(), 0});
}

// Opens a packet as a solid frame of its size and time; a packet of width 0 stands for a buffer
// that is gone.
inline Result<sample::VideoSamplePtr> open_test_packet(const sample::VideoSamplePacket& p) {
    if (p.width == 0) return Err("no such buffer");
    return sample::test::solid_bgra_frame(p.width, p.height, {p.time.value, p.time.timescale}, 0);
}

// Polls until `done` holds, for at most ten seconds (the actors run on other threads).
template <typename F>
bool wait_for(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace velmora::playback_test
