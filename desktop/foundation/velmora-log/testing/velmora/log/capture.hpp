#pragma once

// Tests' view of the log: collects every record while a `LogCapture` lives. The capturing sink
// is installed once for the whole test process (the facade takes one sink per process), and a
// new capture starts empty.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/log/log.hpp"

namespace velmora::log {

class LogCapture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };

    LogCapture() {
        static CaptureSink* sink = [] {
            auto owned = std::make_unique<CaptureSink>();
            CaptureSink* raw = owned.get();
            if (!install_sink(std::move(owned)).ok()) std::abort();
            set_max_level(LevelFilter::Trace);
            return raw;
        }();
        sink_ = sink;
        sink_->clear();
    }
    std::vector<Line> lines() { return sink_->lines(); }
    bool contains(Level level, const std::string& message) {
        for (const auto& l : lines())
            if (l.level == level && l.message == message) return true;
        return false;
    }

private:
    class CaptureSink : public Sink {
    public:
        bool enabled(const Metadata&) const override { return true; }
        void log(const Record& record) override {
            std::lock_guard lock(mutex_);
            lines_.push_back(
                {record.level, std::string(record.target), std::string(record.message)});
        }
        void flush() override {}
        void clear() {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }
        std::vector<Line> lines() {
            std::lock_guard lock(mutex_);
            return lines_;
        }

    private:
        std::mutex mutex_;
        std::vector<Line> lines_;
    };
    CaptureSink* sink_;
};

}  // namespace velmora::log
