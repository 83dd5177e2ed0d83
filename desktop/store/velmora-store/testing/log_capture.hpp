#pragma once
// Records every log line of the test process, so tests can check what was logged and under
// which target. The sink is installed once per process; `take` hands over and clears the lines.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/log/log.hpp"

namespace velmora::testing {

struct LoggedLine {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture final : public log::Sink {
public:
    // The process's capture, installed (at trace level) on first use.
    static LogCapture& get() {
        static LogCapture* capture = [] {
            auto owned = std::make_unique<LogCapture>();
            LogCapture* raw = owned.get();
            (void)log::install_sink(std::move(owned));
            log::set_max_level(log::LevelFilter::Trace);
            return raw;
        }();
        return *capture;
    }

    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& record) override {
        std::lock_guard lock(mu_);
        lines_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    void flush() override {}

    std::vector<LoggedLine> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }
    // The messages of the lines under one target.
    std::vector<std::string> take_messages(std::string_view target) {
        std::vector<std::string> out;
        for (LoggedLine& line : take())
            if (line.target == target) out.push_back(std::move(line.message));
        return out;
    }

private:
    std::mutex mu_;
    std::vector<LoggedLine> lines_;
};

}  // namespace velmora::testing
