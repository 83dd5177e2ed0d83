#include "client.hpp"

#include <pthread.h>

#include <thread>

#include "velmora/error_reporting/envelope.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/error_reporting/filters.hpp"
#include "velmora/http/client.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::error_reporting {

struct Client::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    struct Item {
        std::string body;
        Done done;
    };
    std::deque<Item> queue;
    std::size_t in_flight = 0;
    bool closed = false;
    bool stop = false;
    bool sender_started = false;
};

namespace {

runtime::Task<void> send_loop(std::shared_ptr<Client::Shared> shared, Dsn dsn,
                              std::optional<std::filesystem::path> ca_file) {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.ca_file = std::move(ca_file);
    http::Client client(options);
    const std::string url = dsn.envelope_url();
    const std::string auth = dsn.auth_header(kClientName);
    for (;;) {
        Client::Shared::Item item;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
            if (shared->stop) {
                std::deque<Client::Shared::Item> dropped;
                dropped.swap(shared->queue);
                lock.unlock();
                for (auto& d : dropped)
                    if (d.done) d.done(false);
                shared->changed.notify_all();
                co_return;
            }
            item = std::move(shared->queue.front());
            shared->queue.pop_front();
            ++shared->in_flight;
        }
        http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers.push_back({"Content-Type", "application/x-sentry-envelope"});
        request.headers.push_back({"X-Sentry-Auth", auth});
        request.body = std::move(item.body);
        request.timeout = kRequestTimeLimit;
        auto sending = client.send(std::move(request));
        auto reply = co_await std::move(sending);
        const bool answered = reply.ok();
        if (!answered)
            log::debug(kLogTarget, "Failed to send a crash report: {}", reply.error().chain_text());
        if (item.done) item.done(answered);
        {
            std::lock_guard lock(shared->mutex);
            --shared->in_flight;
        }
        shared->changed.notify_all();
    }
}

}  // namespace

Client::Client(Settings settings)
    : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {}

Client::~Client() {
    closed_.store(true, std::memory_order_release);
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->stop = true;
    shared_->changed.notify_all();
}

bool Client::active() const {
    return settings_.dsn && !closed_.load(std::memory_order_acquire);
}

void Client::start_sender() {
    // Called with the mutex held; the thread holds the shared state, never the client.
    std::thread thread([shared = shared_, dsn = *settings_.dsn, ca = settings_.ca_file]() mutable {
        pthread_setname_np(pthread_self(), "crash-reporter");
        try {
            runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
            rt.block_on(send_loop(shared, std::move(dsn), std::move(ca)));
        } catch (const std::exception& e) {
            log::error(kLogTarget, "Crash-report sender stopped: {}", e.what());
            std::lock_guard lock(shared->mutex);
            shared->stop = true;
            shared->queue.clear();
            shared->changed.notify_all();
        }
    });
    thread.detach();
    shared_->sender_started = true;
}

Captured Client::capture(Event event, const Scope* scope, Done done) {
    if (!active()) return Captured::Inactive;
    if (scope) {
        for (const auto& [key, value] : scope->tags) event.tags.emplace(key, value);
        for (const auto& [key, value] : scope->extra) event.extra.emplace(key, value);
        std::vector<Breadcrumb> crumbs(scope->breadcrumbs.begin(), scope->breadcrumbs.end());
        crumbs.insert(crumbs.end(), event.breadcrumbs.begin(), event.breadcrumbs.end());
        event.breadcrumbs = std::move(crumbs);
    }
    if (event.release.empty()) event.release = settings_.release;
    event.server_name = "client";
    event.environment = "production";
    if (event.modules.empty()) event.modules = loaded_modules();
    std::optional<Event> kept = filters::before_send_filter(std::move(event));
    if (!kept) return Captured::Filtered;
    std::string body = envelope_body(*kept);
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return Captured::Inactive;
    if (shared_->queue.size() >= kMaxQueuedEnvelopes) return Captured::Dropped;
    shared_->queue.push_back({std::move(body), std::move(done)});
    if (!shared_->sender_started) {
        try {
            start_sender();
        } catch (const std::system_error&) {
            shared_->queue.clear();
            return Captured::Dropped;
        }
    }
    shared_->changed.notify_all();
    return Captured::Queued;
}

bool Client::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] {
        return shared_->stop || (shared_->queue.empty() && shared_->in_flight == 0);
    });
}

void Client::close(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->closed = true;
    closed_.store(true, std::memory_order_release);
    shared_->changed.wait_for(lock, timeout, [&] {
        return shared_->stop || (shared_->queue.empty() && shared_->in_flight == 0);
    });
    // What is still queued is lost; a request under way ends by its own time limit.
    shared_->stop = true;
    shared_->changed.notify_all();
}

}  // namespace velmora::error_reporting
