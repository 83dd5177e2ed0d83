#pragma once

// A log sink for inspection subcommands that show the library's own lines on standard error,
// one "[LEVEL target] message" line per record, while standard output carries their results.

#include <cstdio>

#include "velmora/log/log.hpp"

namespace velmora::dev {

class StderrSink final : public log::Sink {
public:
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& r) override {
        std::fprintf(stderr, "[%.*s %.*s] %.*s\n",
                     static_cast<int>(log::level_name(r.level).size()),
                     log::level_name(r.level).data(), static_cast<int>(r.target.size()),
                     r.target.data(), static_cast<int>(r.message.size()), r.message.data());
    }
    void flush() override { std::fflush(stderr); }
};

}  // namespace velmora::dev
