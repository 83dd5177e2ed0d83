// Product-analytics events from many threads, and the cost of crash-report breadcrumbs on a log
// record.
//
// send/8_threads: 8 threads each make 10,000 send_analytics_event calls with one owned
// property while the real event thread drains the channel. The channel holds 1000, and a full
// channel drops, so the threads send in rounds of 100 each and wait until the event thread has
// taken every event of the round; the run fails when one is dropped.
// send/baseline_mutex_deque: the same events, rounds and consumer work through one std::mutex
// and std::deque to one consumer thread.
// breadcrumb/log_info: an info record through a logger with the session's file output and the
// breadcrumb output (crash reporting active, nothing sent); breadcrumb/baseline_no_breadcrumbs:
// the same logger without the breadcrumb output.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/analytics/analytics.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/log/file_output.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/logger.hpp"

namespace {

using namespace velmora;

constexpr int kThreads = 8;
constexpr int kPerThread = 10'000;
constexpr int kRound = 100;

// What the event thread does with each event outside `prod`: one debug record. Counted here.
std::atomic<long> g_received{0};
std::atomic<long> g_dropped{0};

class CountingSink final : public log::Sink {
public:
    bool enabled(const log::Metadata& m) const override {
        return m.target == analytics::kLogTarget || m.target == "bench";
    }
    void log(const log::Record& r) override {
        if (r.level == log::Level::Debug) {
            g_received.fetch_add(1, std::memory_order_release);
        } else if (r.level == log::Level::Error) {
            g_dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void flush() override {}
};

void setup_once() {
    static const bool ready = [] {
        (void)log::install_sink(std::make_unique<CountingSink>());
        log::set_max_level(log::LevelFilter::Debug);
        analytics::AnalyticsConfig config;
        config.app_version = "0.14.1";
        config.non_production = true;  // the event thread only takes the events in
        if (!analytics::init_analytics(std::move(config)).ok()) std::abort();
        return true;
    }();
    (void)ready;
}

// Runs 8 producers in rounds; `produce(thread, i)` sends one event; after each round waits
// until `received()` has caught up with what was sent.
template <typename Produce, typename Received>
void run_rounds(Produce produce, Received received, long start) {
    long target = start;
    std::barrier round(kThreads, [&]() noexcept {
        target += static_cast<long>(kThreads) * kRound;
        while (received() < target) std::this_thread::yield();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i += kRound) {
                for (int k = 0; k < kRound; ++k) produce(t, i + k);
                round.arrive_and_wait();
            }
        });
    for (auto& th : threads) th.join();
}

void send_8_threads(benchmark::State& state) {
    setup_once();
    for (auto _ : state) {
        const long start = g_received.load();
        run_rounds(
            [](int t, int i) {
                analytics::send_analytics_event(
                    {"bench.event",
                     {{"index", analytics::Text(std::to_string(t * kPerThread + i))}}});
            },
            [] { return g_received.load(std::memory_order_acquire); }, start);
    }
    if (g_dropped.load() != 0) state.SkipWithError("events were dropped");
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
}
BENCHMARK(send_8_threads)->Name("send/8_threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void send_baseline_mutex_deque(benchmark::State& state) {
    setup_once();
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<analytics::QueuedEvent> queue;
        bool done = false;
        std::atomic<long> consumed{0};
        std::thread consumer([&] {
            std::unique_lock lock(mutex);
            for (;;) {
                ready.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty()) return;
                analytics::QueuedEvent event = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                log::debug("bench", "Received event: '{}'", event.name);
                consumed.fetch_add(1, std::memory_order_release);
                lock.lock();
            }
        });
        run_rounds(
            [&](int t, int i) {
                analytics::QueuedEvent event;
                event.name = "desktop.bench.event";
                event.properties.emplace_back("index",
                                              analytics::Text(std::to_string(t * kPerThread + i)));
                {
                    std::lock_guard lock(mutex);
                    queue.push_back(std::move(event));
                }
                ready.notify_one();
            },
            [&] { return consumed.load(std::memory_order_acquire); }, 0);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ready.notify_one();
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
}
BENCHMARK(send_baseline_mutex_deque)
    ->Name("send/baseline_mutex_deque")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A logger with the session's file output, in a directory of its own.
std::unique_ptr<log::Logger> file_logger(bool breadcrumbs) {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/velmora-bench-log-XXXXXX";
        return std::filesystem::path(mkdtemp(pattern));
    }();
    log::FileOutputConfig config;
    config.name = "bench";
    config.session_directory = dir;
    auto file = log::open_log_file(config);
    if (!file.ok()) std::abort();
    std::vector<std::unique_ptr<log::LogOutput>> outputs;
    outputs.push_back(std::move(*file));
    if (breadcrumbs) outputs.push_back(std::make_unique<log::BreadcrumbOutput>());
    log::LoggerConfig logger;
    logger.breadcrumbs = breadcrumbs;
    return std::make_unique<log::Logger>(logger, std::move(outputs));
}

void log_info(benchmark::State& state, bool breadcrumbs) {
    // An active client (a loopback DSN that is never sent to: nothing is reported here).
    static std::optional<error_reporting::CrashReportingGuard> guard = [] {
        char pattern[] = "/tmp/velmora-bench-crash-XXXXXX";
        error_reporting::CrashReportingOptions options;
        options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1";
        options.crash_directory = std::filesystem::path(mkdtemp(pattern));
        options.send_pending_crashes = false;
        return error_reporting::init_crash_reporting({"0.14.1", "main", true}, options);
    }();
    if (!error_reporting::is_active()) state.SkipWithError("crash reporting is not active");
    auto logger = file_logger(breadcrumbs);
    const std::string message = "Opened project 'Demo' with 3 scenes in 12 ms";
    for (auto _ : state) logger->log({log::Level::Info, "velmora::bench", message});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(log_info, log_info, true)->Name("breadcrumb/log_info");
BENCHMARK_CAPTURE(log_info, baseline, false)->Name("breadcrumb/baseline_no_breadcrumbs");

}  // namespace
