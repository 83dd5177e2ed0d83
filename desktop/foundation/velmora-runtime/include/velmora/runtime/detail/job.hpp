#pragma once

#include <memory>
#include <utility>

namespace velmora::runtime::detail {

// A move-only job for threads that run one callable each.
class Job {
public:
    Job() = default;
    template <typename F>
    explicit Job(F f) : p_(std::make_unique<Model<F>>(std::move(f))) {}
    explicit operator bool() const noexcept { return static_cast<bool>(p_); }
    void operator()() { p_->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <typename F>
    struct Model final : Base {
        explicit Model(F fn) : f(std::move(fn)) {}
        void run() override { f(); }
        F f;
    };
    std::unique_ptr<Base> p_;
};

}  // namespace velmora::runtime::detail
