#pragma once

#include "velmora/log/log.hpp"

namespace velmora::log {

// One destination of the logger. Each output applies its own level filter and serialises its
// own writing; a failed write never reaches the caller.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

}  // namespace velmora::log
