#pragma once

// A model shared by every engine made from one set of model paths: loaded once, under the
// slot's lock, by the first engine that needs it; later engines copy it. A failure that escapes
// while the lock is held (an exception from a library) poisons the slot for good.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/base/result.hpp"

namespace velmora::audio_filter_noise_cancelling {

inline constexpr const char* kPoisonedLock = "Poisoned lock";

template <typename Model>
class ModelSlot {
public:
    // Runs `use(std::optional<Model>&)` -> Status under the lock. An exception escaping it
    // poisons the slot and becomes an error value.
    template <typename F>
    Status with(F&& use) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return Err(kPoisonedLock);
        try {
            return use(model_);
        } catch (const std::exception& e) {
            poisoned_ = true;
            return Err(std::string(e.what()));
        } catch (...) {
            poisoned_ = true;
            return Err("unknown failure while loading a model");
        }
    }

    bool poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }
    void poison_for_test() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<Model> model_;
};

}  // namespace velmora::audio_filter_noise_cancelling
