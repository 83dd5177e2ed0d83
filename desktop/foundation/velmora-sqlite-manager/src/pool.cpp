// The pool: worker threads, hand-out in arrival order, time-outs on the pool's clock, and
// transactions.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::sqlite_manager {

using runtime::detail::Job;

// One connection and the thread that runs all its SQLite calls, jobs first in, first out.
struct PooledConnection::Worker {
    Worker() : thread(runtime::spawn_thread("sqlite-worker", [this] { loop(); })) {}
    ~Worker() {
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        cv.notify_one();
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    void post(Job job) {
        {
            std::lock_guard lock(mu);
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stop || !jobs.empty(); });
                if (jobs.empty()) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
        connection.reset();  // closed on its own thread
    }

    std::unique_ptr<Connection> connection;
    runtime::TimePoint created{};
    runtime::TimePoint idle_since{};

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stop = false;
    std::thread thread;  // last: started once everything above exists
};

namespace {

using Worker = PooledConnection::Worker;

// What a waiter receives: a connection, or leave to open one (the pool counted it already).
// Dropped unused, it gives either back to the pool.
struct Grant {
    std::shared_ptr<DatabasePool::State> pool;
    std::unique_ptr<Worker> worker;
    bool permit = false;

    Grant() = default;
    Grant(std::shared_ptr<DatabasePool::State> p, std::unique_ptr<Worker> w, bool permit)
        : pool(std::move(p)), worker(std::move(w)), permit(permit) {}
    Grant(Grant&&) noexcept = default;
    Grant& operator=(Grant&&) noexcept = default;
    ~Grant();
};

struct Waiter {
    runtime::OneshotSender<Grant> sender;
};

}  // namespace

struct DatabasePool::State : std::enable_shared_from_this<DatabasePool::State> {
    explicit State(PoolOptions o) : options(std::move(o)) {}

    runtime::Clock& clock() const { return *options.clock; }
    bool expired(const Worker& w, runtime::TimePoint now) const {
        return now - w.created >= options.max_lifetime ||
               now - w.idle_since >= options.idle_timeout;
    }

    // Gives a connection back: to the first waiter, else to the idle list. A connection past its
    // life is closed, and the first waiter may open one in its place.
    void release(std::unique_ptr<Worker> w) {
        std::vector<std::unique_ptr<Worker>> closing;
        std::optional<Waiter> waiter;
        Grant grant;
        {
            std::lock_guard lock(mu);
            auto now = clock().now();
            sweep_locked(now, closing);
            if (w && now - w->created >= options.max_lifetime) {
                closing.push_back(std::move(w));
                --open;
            }
            if (!waiters.empty() && (w || open < options.max_connections)) {
                waiter.emplace(std::move(waiters.front()));
                waiters.pop_front();
                bool permit = !w;
                if (permit) ++open;
                grant = Grant(shared_from_this(), std::move(w), permit);
            } else if (w) {
                w->idle_since = now;
                idle.push_back(std::move(w));
            }
        }
        closing.clear();
        if (waiter) (void)waiter->sender.send(std::move(grant));
    }

    // Leave to open a connection was not used (the open failed, or the waiter is gone).
    void release_permit() {
        {
            std::lock_guard lock(mu);
            --open;
        }
        release(nullptr);
    }

    // Closes idle connections past their idle time or life.
    void sweep_locked(runtime::TimePoint now, std::vector<std::unique_ptr<Worker>>& closing) {
        for (auto it = idle.begin(); it != idle.end();) {
            if (expired(**it, now)) {
                closing.push_back(std::move(*it));
                it = idle.erase(it);
                --open;
            } else {
                ++it;
            }
        }
    }

    PoolOptions options;
    mutable std::mutex mu;
    std::deque<std::unique_ptr<Worker>> idle;
    std::deque<Waiter> waiters;
    std::size_t open = 0;  // idle, handed out, and being opened
    std::uint64_t opened_total = 0;
};

namespace {

Grant::~Grant() {
    if (!pool) return;
    if (worker) {
        pool->release(std::move(worker));
    } else if (permit) {
        pool->release_permit();
    }
}

// Opens a connection on a new worker thread.
runtime::Task<Result<std::unique_ptr<Worker>>> open_worker(
    std::shared_ptr<DatabasePool::State> pool) {
    auto w = std::make_unique<Worker>();
    auto reply = runtime::oneshot<Status>();
    Worker* raw = w.get();
    const PoolOptions* options = &pool->options;
    w->post(Job([raw, options, tx = std::move(reply.sender)]() mutable {
        auto c = ConnectionAccess::open(*options);
        if (!c.ok()) {
            (void)tx.send(Err(std::move(c).error()));
            return;
        }
        raw->connection = std::move(*c);
        (void)tx.send(Status{});
    }));
    auto r = co_await std::move(reply.receiver);
    if (!r.ok()) co_return Err(std::move(r).error());
    if (!r->ok()) co_return Err(std::move(*r).error());
    {
        std::lock_guard lock(pool->mu);
        ++pool->opened_total;
        w->created = w->idle_since = pool->clock().now();
    }
    co_return std::move(w);
}

// Runs `f(Connection&)` on the worker's thread and yields its result.
template <typename F>
runtime::Task<std::invoke_result_t<F&, Connection&>> on_worker(Worker* w, F f) {
    using R = std::invoke_result_t<F&, Connection&>;
    auto reply = runtime::oneshot<R>();
    w->post(Job([f = std::move(f), tx = std::move(reply.sender), w]() mutable {
        (void)tx.send(f(*w->connection));
    }));
    auto r = co_await std::move(reply.receiver);
    if (!r.ok()) co_return R(Err(std::move(r).error()));
    co_return std::move(*r);
}

// Takes a connection: an idle one, a new one while fewer than the maximum are open, else the
// next one given back, in arrival order, until the deadline.
runtime::Task<Result<PooledConnection>> take_connection(std::shared_ptr<DatabasePool::State> pool) {
    auto& clock = pool->clock();
    const auto deadline = clock.now() + pool->options.acquire_timeout;
    for (;;) {
        std::vector<std::unique_ptr<Worker>> closing;
        std::unique_ptr<Worker> got;
        bool permit = false;
        runtime::OneshotReceiver<Grant> rx;
        {
            std::lock_guard lock(pool->mu);
            pool->sweep_locked(clock.now(), closing);
            if (pool->waiters.empty() && !pool->idle.empty()) {
                got = std::move(pool->idle.front());
                pool->idle.pop_front();
            } else if (pool->waiters.empty() && pool->open < pool->options.max_connections) {
                ++pool->open;
                permit = true;
            } else {
                auto ch = runtime::oneshot<Grant>();
                pool->waiters.push_back(Waiter{std::move(ch.sender)});
                rx = std::move(ch.receiver);
            }
        }
        closing.clear();

        if (rx) {
            auto ev = co_await runtime::select(rx.on_recv(), runtime::on_deadline(deadline, clock));
            if (ev.index() == 1) {
                rx.reset();  // a grant sent meanwhile goes back to the pool
                std::lock_guard lock(pool->mu);
                std::erase_if(pool->waiters, [](const Waiter& w) { return w.sender.is_closed(); });
                co_return Err(std::string(kPoolTimedOut));
            }
            auto grant = std::get<0>(std::move(ev));
            if (!grant.ok()) co_return Err(std::string(kPoolTimedOut));
            got = std::move(grant->worker);
            permit = grant->permit;
            grant->permit = false;
            grant->pool.reset();
        }

        if (permit) {
            auto opened = co_await open_worker(pool);
            if (!opened.ok()) {
                pool->release_permit();
                co_return Err(std::move(opened).error());
            }
            got = std::move(*opened);
        } else if (got && pool->options.test_before_acquire) {
            // A connection that still holds a transaction is rolled back before it is handed
            // out; one that cannot be is closed and another is taken.
            auto healthy = co_await on_worker(got.get(), [](Connection& c) -> Status {
                if (!ConnectionAccess::in_transaction(c)) return {};
                return ConnectionAccess::exec(c, "ROLLBACK");
            });
            if (!healthy.ok()) {
                {
                    std::lock_guard lock(pool->mu);
                    --pool->open;
                }
                got.reset();
                pool->release(nullptr);
                continue;
            }
        }
        if (got) co_return PooledConnection(pool, std::move(got));
    }
}

}  // namespace

PoolOptions default_pool_options(std::filesystem::path path) {
    PoolOptions o;
    o.path = std::move(path);
    return o;
}

runtime::Task<Result<DatabasePool>> DatabasePool::open(PoolOptions options) {
    auto state = std::make_shared<State>(std::move(options));
    {
        std::lock_guard lock(state->mu);
        ++state->open;
    }
    auto w = co_await open_worker(state);
    if (!w.ok()) {
        std::lock_guard lock(state->mu);
        --state->open;
        co_return Err(std::move(w).error());
    }
    state->release(std::move(*w));
    co_return DatabasePool(std::move(state));
}

std::size_t DatabasePool::size() const {
    std::lock_guard lock(state_->mu);
    return state_->open;
}

std::size_t DatabasePool::idle() const {
    std::lock_guard lock(state_->mu);
    return state_->idle.size();
}

std::uint64_t DatabasePool::opened_total() const {
    std::lock_guard lock(state_->mu);
    return state_->opened_total;
}

PooledConnection::PooledConnection(std::shared_ptr<DatabasePool::State> pool,
                                   std::unique_ptr<Worker> worker)
    : pool_(std::move(pool)), worker_(std::move(worker)) {}

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : pool_(std::move(o.pool_)), worker_(std::move(o.worker_)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
    if (this != &o) {
        if (pool_ && worker_) pool_->release(std::move(worker_));
        pool_ = std::move(o.pool_);
        worker_ = std::move(o.worker_);
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    if (pool_ && worker_) pool_->release(std::move(worker_));
}

void PooledConnection::post(Job job) const {
    worker_->post(std::move(job));
}

Connection& PooledConnection::connection() const {
    return *worker_->connection;
}

// --- Transactions -------------------------------------------------------------------------------

Transaction& Transaction::operator=(Transaction&& o) noexcept {
    if (this != &o) {
        this->~Transaction();
        new (this) Transaction(std::move(o));
    }
    return *this;
}

Transaction::~Transaction() {
    if (conn_ && !done_) {
        Connection* c = &conn_.connection();
        conn_.post(Job([c] { (void)ConnectionAccess::exec(*c, "ROLLBACK"); }));
    }
}

namespace {
// A block that binds the owned arguments of an asynchronous call and runs one statement.
template <typename Fn>
auto statement_block(std::string sql, std::vector<Value> args, Fn fn) {
    return [sql = std::move(sql), args = std::move(args), fn](Connection& c) {
        std::vector<Param> params(args.begin(), args.end());
        return fn(c, sql, std::span<const Param>(params));
    };
}
}  // namespace

runtime::Task<Result<std::uint64_t>> Transaction::execute(std::string sql,
                                                          std::vector<Value> args) {
    return run(statement_block(std::move(sql), std::move(args),
                               [](Connection& c, const std::string& s, std::span<const Param> p) {
                                   return c.execute(s, p);
                               }));
}

runtime::Task<Result<std::vector<Row>>> Transaction::fetch_all(std::string sql,
                                                               std::vector<Value> args) {
    return run(statement_block(std::move(sql), std::move(args),
                               [](Connection& c, const std::string& s, std::span<const Param> p) {
                                   return c.fetch_all(s, p);
                               }));
}

runtime::Task<Result<Row>> Transaction::fetch_one(std::string sql, std::vector<Value> args) {
    return run(statement_block(std::move(sql), std::move(args),
                               [](Connection& c, const std::string& s, std::span<const Param> p) {
                                   return c.fetch_one(s, p);
                               }));
}

runtime::Task<Result<std::optional<Row>>> Transaction::fetch_optional(std::string sql,
                                                                      std::vector<Value> args) {
    return run(statement_block(std::move(sql), std::move(args),
                               [](Connection& c, const std::string& s, std::span<const Param> p) {
                                   return c.fetch_optional(s, p);
                               }));
}

runtime::Task<Status> Transaction::commit() {
    auto r = co_await run([](Connection& c) { return ConnectionAccess::exec(c, "COMMIT"); });
    if (r.ok()) {
        done_ = true;
        conn_ = PooledConnection();
    }
    co_return r;
}

runtime::Task<Result<Transaction>> acquire_database_connection(DatabasePool pool) {
    auto conn = co_await take_connection(pool.state_);
    if (!conn.ok()) co_return Err(std::move(conn).error());
    Transaction tx(std::move(*conn));
    auto begun = co_await tx.run([](Connection& c) { return ConnectionAccess::exec(c, "BEGIN"); });
    if (!begun.ok()) {
        tx.done_ = true;  // nothing to roll back
        co_return Err(std::move(begun).error());
    }
    co_return std::move(tx);
}

}  // namespace velmora::sqlite_manager
